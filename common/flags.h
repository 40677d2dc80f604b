// Command-line flags with one or two dashes, a usage listing and exact messages.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/error.h"

namespace mossgrove {

// Integer text in decimal or with a base prefix (0x, 0o, 0b, leading 0), with
// underscores between digits allowed. The error message is "parse error" or
// "value out of range".
result<int64_t> parseInt(std::string_view s);
result<uint64_t> parseUint(std::string_view s);

// A set of flags. Parsing stops at the first argument that is not a flag, at a
// lone "-", or after "--". Problems are written with the usage listing to the
// given stream and returned as the error; -h and -help ask for the listing
// and fail with "flag: help requested".
class flagSet {
 public:
  // Problems and the usage listing are appended to out.
  flagSet(std::string name, std::string& out) : name_(std::move(name)), out_(&out) {}

  void stringVar(std::string* p, std::string name, std::string def, std::string usage);
  // Each use of the flag adds its value.
  void stringsVar(std::vector<std::string>* p, std::string name, std::string usage);
  void intVar(int64_t* p, std::string name, int64_t def, std::string usage);
  void uintVar(uint64_t* p, std::string name, uint64_t def, std::string usage);
  // Set by the flag alone, or -name=true|false (1, 0, t, f, T, F, TRUE, ...);
  // it never takes the next argument as its value.
  void boolVar(bool* p, std::string name, bool def, std::string usage);

  result<> parse(std::span<const std::string> args);

  // The arguments left after the flags.
  const std::vector<std::string>& args() const { return rest_; }
  // How many distinct flags the command line set.
  size_t setCount() const { return set_.size(); }
  bool isSet(const std::string& name) const { return set_.contains(name); }

  std::string usage() const;

 private:
  struct flag {
    std::variant<std::string*, int64_t*, uint64_t*, bool*, std::vector<std::string>*> target;
    std::string def;  // as text; shown only for a non-empty string default
    std::string usage;
  };

  result<> parseOne(std::span<const std::string>& args, bool& more);
  std::unexpected<Error> failWith(std::string msg);

  std::string name_;
  std::string* out_;
  std::map<std::string, flag> flags_;
  std::set<std::string> set_;
  std::vector<std::string> rest_;
};

// Reports what parsing a program's command line found: the parser's notes
// (usage included) on standard error and, for a refused command line, its
// error line. Gives 2, the exit code for it, when refused, else 0.
int reportParse(const std::string& problems, const Error* refused);

}  // namespace mossgrove
