#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace updater {

// A command-line flag parser: "-name" or "--name", values as "name=value" or "name value",
// booleans alone or as "name=true|false". Parsing stops at the first argument that is not a
// flag (a lone "--" is consumed and also stops it).
class FlagSet {
 public:
  enum class Outcome { parsed, help, error };
  struct Parsed {
    Outcome outcome = Outcome::parsed;
    std::string error;              // what was wrong, for Outcome::error
    std::vector<std::string> rest;  // the arguments after the flags
  };

  void text(const std::string& name, std::string* target, const std::string& fallback,
            const std::string& help);
  void integer(const std::string& name, int64_t* target, int64_t fallback, const std::string& help);
  void boolean(const std::string& name, bool* target, bool fallback, const std::string& help);

  // Parses the arguments after the program name into the registered targets. "-h" and "-help"
  // ask for help unless such flags are registered.
  Parsed parse(const std::vector<std::string>& args) const;

  // The listing of every flag with its type, help text and non-empty default, sorted by name.
  std::string usage(const std::string& program) const;

 private:
  enum class Kind { text, integer, boolean };
  struct Flag {
    std::string name;
    Kind kind;
    void* target;
    std::string fallback;  // the default as text
    std::string help;
  };

  const Flag* find(const std::string& name) const;
  // Sets the flag from its text; false when the text is not a value of the flag's type.
  static bool assign(const Flag& flag, const std::string& value);

  std::vector<Flag> flags_;
};

}  // namespace updater
