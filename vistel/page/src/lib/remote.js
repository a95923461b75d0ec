// Address helpers: comparing remote addresses by host, rewriting the relay address.

export function hostPart(text) {
  const s = String(text ?? '');
  try {
    return new URL(s).host.toLowerCase();
  } catch {
    return s.toLowerCase();
  }
}

/** True when the current remote has a host and the other address names no host or the same one. */
export function matchesRemote(currentRemote, address) {
  const mine = hostPart(currentRemote);
  if (!mine) return false;
  const theirs = hostPart(address);
  return theirs === '' || theirs === mine;
}

/** Sets query members of the relay address; an unparsable address is left alone. */
export function setRelayQuery(relayURL, members) {
  let url;
  try {
    url = new URL(relayURL);
  } catch {
    return relayURL;
  }
  for (const [k, v] of Object.entries(members)) url.searchParams.set(k, v ?? '');
  return url.toString();
}

/** Replaces the first ":<digits>/ws" with the given port. */
export function replaceRelayPort(relayURL, port) {
  return String(relayURL).replace(/:\d+\/ws/, () => `:${port}/ws`);
}
