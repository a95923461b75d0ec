#include "platform/loopback_listeners.h"

// winsock2.h before windows.h, iphlpapi.h after both.
#include <winsock2.h>

#include <windows.h>

#include <iphlpapi.h>

#include <cstring>

#include "platform/windows/win_text.h"

namespace platform {
namespace {

using GetExtendedTcpTableFn = DWORD(WINAPI*)(PVOID, PDWORD, BOOL, ULONG, TCP_TABLE_CLASS, ULONG);

// Loaded when first asked, so that programs which never ask (a launcher's plain start) do not
// load it.
GetExtendedTcpTableFn getExtendedTcpTable() {
  static const GetExtendedTcpTableFn fn = [] {
    HMODULE module = ::LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return module ? reinterpret_cast<GetExtendedTcpTableFn>(
                        reinterpret_cast<void*>(::GetProcAddress(module, "GetExtendedTcpTable")))
                  : nullptr;
  }();
  return fn;
}

// The listener table of one address family, with each row's owning process.
base::Result<std::vector<char>> listenerTable(ULONG family) {
  const auto get = getExtendedTcpTable();
  if (!get) return std::unexpected(win::systemError(::GetLastError()));
  std::vector<char> table(4096);
  for (int attempt = 0; attempt < 8; ++attempt) {
    DWORD size = DWORD(table.size());
    const DWORD r = get(table.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (r == NO_ERROR) return table;
    if (r != ERROR_INSUFFICIENT_BUFFER) return std::unexpected(win::systemError(r));
    table.resize(size_t(size) + 4096);  // the table may grow before the next call
  }
  return std::unexpected(win::systemError(ERROR_INSUFFICIENT_BUFFER));
}

// The tables keep ports in network byte order in the low 16 bits.
int portOf(DWORD stored) {
  return int(((stored & 0xff) << 8) | ((stored >> 8) & 0xff));
}

LoopbackListener ownedBy(DWORD pid) {
  // 0 is no process that could hold a socket: Wine 8 answers it for every socket.
  if (pid == 0) return LoopbackListener{};
  return LoopbackListener{std::vector<int>{int(pid)}};
}

base::Result<void> addIpv4(int port, std::vector<LoopbackListener>& out) {
  auto table = listenerTable(AF_INET);
  if (!table) return std::unexpected(table.error());
  const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table->data());
  for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = rows->table[i];
    UCHAR address[4];
    std::memcpy(address, &row.dwLocalAddr, 4);  // network byte order
    const bool loopback =
        (address[0] == 127 && address[1] == 0 && address[2] == 0 && address[3] == 1) ||
        row.dwLocalAddr == 0;
    if (row.dwState == MIB_TCP_STATE_LISTEN && portOf(row.dwLocalPort) == port && loopback) {
      out.push_back(ownedBy(row.dwOwningPid));
    }
  }
  return {};
}

bool takesIpv4Loopback(const UCHAR (&address)[16]) {
  static const UCHAR any[16] = {};
  static const UCHAR mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
  return std::memcmp(address, any, 16) == 0 || std::memcmp(address, mapped, 16) == 0;
}

base::Result<void> addIpv6(int port, std::vector<LoopbackListener>& out) {
  auto table = listenerTable(AF_INET6);
  // A system without IPv6 has no such listeners.
  if (!table)
    return table.error().hasCode(ERROR_NOT_SUPPORTED) ? base::Result<void>()
                                                      : std::unexpected(table.error());
  const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table->data());
  for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
    const MIB_TCP6ROW_OWNER_PID& row = rows->table[i];
    if (row.dwState == MIB_TCP_STATE_LISTEN && portOf(row.dwLocalPort) == port &&
        takesIpv4Loopback(row.ucLocalAddr)) {
      out.push_back(ownedBy(row.dwOwningPid));
    }
  }
  return {};
}

}  // namespace

base::Result<std::vector<LoopbackListener>> loopbackListeners(int port) {
  std::vector<LoopbackListener> listeners;
  if (auto v4 = addIpv4(port, listeners); !v4) return std::unexpected(v4.error());
  if (auto v6 = addIpv6(port, listeners); !v6) return std::unexpected(v6.error());
  return listeners;
}

}  // namespace platform
