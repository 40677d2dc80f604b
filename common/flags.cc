// The flag parser and its integer syntax.
#include "common/flags.h"

#include <unistd.h>

#include "common/fd.h"
#include "common/text.h"

namespace mossgrove {

namespace {

// Turns argument strings into typed values, written straight through the pointers given at
// registration. The Var methods store the default in the target and file an entry under the flag's
// name; parse then runs parseOne until it fails or clears more, each call moving the shared args
// span past what it used. Integer values go through parseInt or parseUint, which both rest on
// parseDigits. A refused argument goes through failWith, which returns the same message it appends
// to *out_. Flags have to be registered before parse, and their targets must still exist when it
// runs.
const char parseErrorText[] = "parse error";
const char rangeErrorText[] = "value out of range";

// Sets the ASCII case bit, so 'X' (0x58) becomes 'x' (0x78). Other characters change too, but only
// letters land in 'a' to 'z'.
char lower(char c) { return static_cast<char>(c | 0x20); }

// Underscores may only separate digits (a base prefix counts as a digit).
bool underscoreOK(std::string_view s) {
  // The kind of the last character: '^' at the start, '0' for a digit or base prefix, '_' for an
  // underscore, '!' for anything else.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Digits of an unsigned number; out of range is reported as soon as it is
// certain, before the rest of the text is looked at.
result<uint64_t> parseDigits(std::string_view s) {
  if (s.empty()) return fail(Error(parseErrorText));
  const std::string_view whole = s;
  unsigned base = 10;
  if (s[0] == '0') {
    // A prefix counts only with something after it. A bare "0x" falls to the octal branch, where
    // 'x' is no octal digit and gives a parse error.
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      // A lone "0" leaves no digits here, so the loop is skipped and the result is 0.
      s.remove_prefix(1);
    }
  }
  // The smallest n for which n * base overflows; for base 10 it is 1844674407370955162.
  const uint64_t cutoff = UINT64_MAX / base + 1;
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = static_cast<unsigned>(lower(c) - 'a' + 10);
    } else {
      return fail(Error(parseErrorText));
    }
    if (d >= base) return fail(Error(parseErrorText));
    if (n >= cutoff) return fail(Error(rangeErrorText));
    n *= base;
    uint64_t n1 = n + d;
    // The multiplication fitted but the sum may wrap: 18446744073709551616 reaches ...610 and
    // adding 6 gives 0, which is less than n.
    if (n1 < n) return fail(Error(rangeErrorText));
    n = n1;
  }
  // Checked against the whole text, since the prefix may stand before an underscore, as in
  // "0x_2a".
  if (underscores && !underscoreOK(whole)) return fail(Error(parseErrorText));
  return n;
}

}  // namespace

result<uint64_t> parseUint(std::string_view s) { return parseDigits(s); }

result<int64_t> parseInt(std::string_view s) {
  if (s.empty()) return fail(Error(parseErrorText));
  bool neg = false;
  // Only one sign is stripped; a second one, as in "+-1", reaches parseDigits and is a parse error
  // there.
  std::string_view digits = s;
  if (s[0] == '+') {
    digits.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    digits.remove_prefix(1);
  }
  auto un = parseDigits(digits);
  if (!un) return fail(un.error());
  const uint64_t cutoff = uint64_t{1} << 63;
  if (!neg && *un >= cutoff) return fail(Error(rangeErrorText));
  // The negative side reaches one further: 2^63 itself is allowed and becomes INT64_MIN. Negating
  // in unsigned arithmetic avoids the signed overflow that value would cause.
  if (neg && *un > cutoff) return fail(Error(rangeErrorText));
  return neg ? static_cast<int64_t>(0 - *un) : static_cast<int64_t>(*un);
}

void flagSet::stringVar(std::string* p, std::string name, std::string def, std::string usage) {
  *p = def;
  // def is moved only now, after the target got its copy. Registering a name again replaces its
  // entry.
  flags_[std::move(name)] = flag{p, std::move(def), std::move(usage)};
}

void flagSet::intVar(int64_t* p, std::string name, int64_t def, std::string usage) {
  *p = def;
  flags_[std::move(name)] = flag{p, std::to_string(def), std::move(usage)};
}

void flagSet::uintVar(uint64_t* p, std::string name, uint64_t def, std::string usage) {
  *p = def;
  flags_[std::move(name)] = flag{p, std::to_string(def), std::move(usage)};
}

void flagSet::stringsVar(std::vector<std::string>* p, std::string name, std::string usage) {
  // Values are appended during parsing, so anything already in the vector would otherwise mix with
  // them.
  p->clear();
  flags_[std::move(name)] = flag{p, "", std::move(usage)};
}

void flagSet::boolVar(bool* p, std::string name, bool def, std::string usage) {
  *p = def;
  flags_[std::move(name)] = flag{p, def ? "true" : "false", std::move(usage)};
}

std::string flagSet::usage() const {
  std::string out = "Usage of " + name_ + ":\n";
  // The map gives the flags in name order, whatever order they were registered in.
  for (const auto& [name, f] : flags_) {
    std::string line = "  -" + name;
    const bool isString = std::holds_alternative<std::string*>(f.target) ||
                          std::holds_alternative<std::vector<std::string>*>(f.target);
    if (!std::holds_alternative<bool*>(f.target)) {
      line += isString ? " string" : std::holds_alternative<int64_t*>(f.target) ? " int" : " uint";
    }
    // Only a bool flag with a one-letter name ("  -x", 4 characters) keeps its description on the
    // same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : f.usage) line += c == '\n' ? std::string("\n    \t") : std::string(1, c);
    if (isString && !f.def.empty()) line += " (default " + quote(f.def) + ")";
    out += line + "\n";
  }
  return out;
}

std::unexpected<Error> flagSet::failWith(std::string msg) {
  *out_ += msg;
  *out_ += '\n';
  *out_ += usage();
  return fail(Error(std::move(msg)));
}

result<> flagSet::parseOne(std::span<const std::string>& args, bool& more) {
  // Success with more still false means the flags have ended; true means one flag was consumed and
  // parse should call again.
  more = false;
  if (args.empty()) return {};
  const std::string& s = args[0];
  if (s.size() < 2 || s[0] != '-') return {};
  size_t minuses = 1;
  if (s[1] == '-') {
    minuses = 2;
    if (s.size() == 2) {
      // "--" is consumed, while a lone "-" or a plain word stays in args for the caller.
      args = args.subspan(1);
      return {};
    }
  }
  std::string name = s.substr(minuses);
  if (name.empty() || name[0] == '-' || name[0] == '=') return failWith("bad flag syntax: " + s);
  args = args.subspan(1);

  bool hasValue = false;
  std::string value;
  // Splits at the first '=', so "title=a=b" gives the value "a=b". An empty value after '=' still
  // counts as given.
  if (auto eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    hasValue = true;
    name.resize(eq);
  }

  auto it = flags_.find(name);
  if (it == flags_.end()) {
    // Reached only for names not registered, so a program may define its own -h or -help.
    if (name == "help" || name == "h") {
      *out_ += usage();
      return fail(Error("flag: help requested"));
    }
    return failWith("flag provided but not defined: -" + name);
  }
  flag& f = it->second;
  if (auto** bp = std::get_if<bool*>(&f.target)) {
    static const std::set<std::string_view> yes{"1", "t", "T", "true", "TRUE", "True"},
        no{"0", "f", "F", "false", "FALSE", "False"};
    if (hasValue && !yes.contains(value) && !no.contains(value)) {
      return failWith("invalid boolean value " + quote(value) + " for -" + name + ": parse error");
    }
    **bp = !hasValue || yes.contains(value);
    set_.insert(name);
    more = true;
    return {};
  }
  if (!hasValue && !args.empty()) {
    // The next argument is taken whatever it looks like, even with a leading dash: "-win -1" tries
    // "-1" as the value.
    value = args[0];
    args = args.subspan(1);
    hasValue = true;
  }
  if (!hasValue) return failWith("flag needs an argument: -" + name);

  const auto invalid = [&](const Error& e) {
    return failWith("invalid value " + quote(value) + " for flag -" + name + ": " + e.message());
  };
  if (auto** sp = std::get_if<std::string*>(&f.target)) {
    **sp = value;
  } else if (auto** lp = std::get_if<std::vector<std::string>*>(&f.target)) {
    (*lp)->push_back(value);
  } else if (auto** ip = std::get_if<int64_t*>(&f.target)) {
    auto v = parseInt(value);
    if (!v) return invalid(v.error());
    **ip = *v;
  } else {
    auto v = parseUint(value);
    if (!v) return invalid(v.error());
    **std::get_if<uint64_t*>(&f.target) = *v;
  }
  // Recorded only after the value converted; being a set, it counts a repeated flag once.
  set_.insert(name);
  more = true;
  return {};
}

result<> flagSet::parse(std::span<const std::string> args) {
  for (bool more = true; more;) {
    // On failure rest_ is left alone, but flags parsed before the bad one have already changed
    // their targets.
    if (auto r = parseOne(args, more); !r) return r;
  }
  rest_.assign(args.begin(), args.end());
  return {};
}

int reportParse(const std::string& problems, const Error* refused) {
  (void)writeAll(STDERR_FILENO, problems);
  if (!refused) return 0;
  // The notes went to standard error; the error line goes to standard output.
  printError(STDOUT_FILENO, "failed", *refused);
  return 2;
}

}  // namespace mossgrove
