/*
 * Parses command-line flags into variables owned by the caller. Registering a flag writes its
 * default to the target and records name, kind and address, so registration comes before parse,
 * and the targets must stay alive until it is done. parse walks the arguments from left to right,
 * finds the flag by name and has assign convert the text according to its kind. It stops at the
 * first error, and flags set before that keep their new values. usage is built from the same
 * records.
 */
#include "updater/program/flag_set.h"

#include <algorithm>
#include <charconv>

#include "base/quote.h"

namespace updater {
namespace {

// Just these spellings count: "yes" or "tRUE" is refused, and out then keeps its value.
bool parseBool(const std::string& text, bool& out) {
  static const char* kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static const char* kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (const char* t : kTrue) {
    if (text == t) return out = true, true;
  }
  for (const char* f : kFalse) {
    if (text == f) return out = false, true;
  }
  return false;
}

bool parseInteger(const std::string& text, int64_t& out) {
  std::string_view digits = text;
  // std::from_chars takes a leading minus but no plus, so one plus is removed first: "+5" gives 5,
  // while "++5" is refused.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.starts_with('+')) return false;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  // The whole text must be a decimal number that fits: "12x" and "0x10" fail because reading stops
  // at the "x", and 9223372036854775808 fails as out of range for int64_t.
  return ec == std::errc() && end == digits.data() + digits.size();
}

}  // namespace

void FlagSet::text(const std::string& name, std::string* target, const std::string& fallback,
                   const std::string& help) {
  *target = fallback;
  flags_.push_back({name, Kind::text, target, fallback, help});
}

void FlagSet::integer(const std::string& name, int64_t* target, int64_t fallback,
                      const std::string& help) {
  *target = fallback;
  flags_.push_back({name, Kind::integer, target, std::to_string(fallback), help});
}

void FlagSet::boolean(const std::string& name, bool* target, bool fallback,
                      const std::string& help) {
  *target = fallback;
  flags_.push_back({name, Kind::boolean, target, fallback ? "true" : "false", help});
}

const FlagSet::Flag* FlagSet::find(const std::string& name) const {
  // If a name was registered twice, the first registration is the one found.
  for (const auto& flag : flags_) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

// The target's type is known from kind alone, so the casts hold only while the registering methods
// pair each Kind with its matching pointer type.
bool FlagSet::assign(const Flag& flag, const std::string& value) {
  switch (flag.kind) {
    case Kind::text:
      *static_cast<std::string*>(flag.target) = value;
      return true;
    case Kind::integer:
      return parseInteger(value, *static_cast<int64_t*>(flag.target));
    case Kind::boolean:
      return parseBool(value, *static_cast<bool*>(flag.target));
  }
  return false;
}

FlagSet::Parsed FlagSet::parse(const std::vector<std::string>& args) const {
  const auto failed = [](std::string text) { return Parsed{Outcome::error, std::move(text), {}}; };
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty argument, a lone "-" and a word without a dash end the flags and stay in rest.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) {
        ++i;  // "--" ends the flags and is not returned
        break;
      }
      dashes = 2;
    }
    std::string name = arg.substr(dashes);
    // Refuses what has no name after its dashes, such as "---x" or "--=5".
    if (name.empty() || name[0] == '-' || name[0] == '=') return failed("bad flag syntax: " + arg);

    std::string value;
    bool hasValue = false;
    // The split is at the first "=", so "-a=b=c" gives a the value "b=c". "-a=" sets hasValue with
    // an empty value, which keeps the next argument from being taken.
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    const Flag* flag = find(name);
    if (!flag) {
      if (name == "h" || name == "help") return Parsed{Outcome::help, {}, {}};
      return failed("flag provided but not defined: -" + name);
    }
    if (flag->kind == Kind::boolean) {
      // A boolean does not take the next argument: "-v false" sets v to true, and parsing then
      // stops at "false".
      if (!hasValue) value = "true";
      if (!assign(*flag, value)) {
        return failed("invalid boolean value " + base::quoted(value) + " for -" + name);
      }
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) return failed("flag needs an argument: -" + name);
      // The next argument is taken whatever it looks like, so "-n -5" gives n the value -5.
      value = args[++i];
    }
    if (!assign(*flag, value)) {
      return failed("invalid value " + base::quoted(value) + " for flag -" + name);
    }
  }
  // i stands at the first argument not consumed, past a "--" if there was one; when all were
  // consumed it equals args.size() and rest is empty.
  return Parsed{Outcome::parsed, {}, std::vector<std::string>(args.begin() + long(i), args.end())};
}

std::string FlagSet::usage(const std::string& program) const {
  std::vector<const Flag*> sorted;
  for (const auto& flag : flags_) sorted.push_back(&flag);
  // Pointers are sorted rather than flags_ itself, which keeps the registration order and lets the
  // method be const.
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->name < b->name; });

  std::string out = "Usage of " + program + ":\n";
  for (const Flag* flag : sorted) {
    std::string line = "  -" + flag->name;
    if (flag->kind == Kind::text) line += " string";
    if (flag->kind == Kind::integer) line += " int";
    // "  -v" is 4 characters long, so a one-letter boolean has its help on the same line; a longer
    // name or a type word moves the help to the next line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    line += flag->help;
    // Defaults that amount to empty, zero or false are not shown.
    const bool zero = flag->fallback.empty() || flag->fallback == "0" || flag->fallback == "false";
    if (!zero) {
      line += " (default " +
              (flag->kind == Kind::text ? base::quoted(flag->fallback) : flag->fallback) + ")";
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace updater
