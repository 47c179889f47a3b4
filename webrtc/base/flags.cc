/*
 * Keeps the program's flags in a linked list and fills their variables from the command line. Each
 * Flag constructor appends itself through FlagList::Register; SetFlagsFromCommandLine later looks
 * names up in that list, and SetFlag parses the text by the flag's type and writes through its
 * variable pointer. A value is parsed in full before it is stored, so bad text leaves the old one.
 * String flags hold a pointer to the argument text or the default, not a copy.
 */
#include "webrtc/base/flags.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace rtc {
namespace {

// Takes a whole decimal number with nothing after it: "80" passes, "80x" and "0x50" do not. errno
// is cleared first because strtol reports overflow through it and leaves it alone on success.
bool ParseInt(const char* text, int* out) {
  if (text == nullptr || *text == '\0')
    return false;
  errno = 0;
  char* end = nullptr;
  long value = strtol(text, &end, 10);
  // long may be wider than int: "2147483648" fits 64 bits but exceeds INT_MAX and is refused.
  if (errno != 0 || *end != '\0' || value < INT_MIN || value > INT_MAX)
    return false;
  *out = static_cast<int>(value);
  return true;
}

bool ParseDouble(const char* text, double* out) {
  if (text == nullptr || *text == '\0')
    return false;
  errno = 0;
  char* end = nullptr;
  double value = strtod(text, &end);
  // A magnitude out of range sets errno, so "1e999" is refused, as is trailing text.
  if (errno != 0 || *end != '\0')
    return false;
  *out = value;
  return true;
}

// `text` must not be null, which SetFlag checks before calling. Case counts: "True" is refused.
bool ParseBool(const char* text, bool* out) {
  if (strcmp(text, "true") == 0 || strcmp(text, "1") == 0) {
    *out = true;
    return true;
  }
  if (strcmp(text, "false") == 0 || strcmp(text, "0") == 0) {
    *out = false;
    return true;
  }
  return false;
}

// Sets `flag` from `value` (null: none given). False leaves the flag unchanged.
bool SetFlag(Flag* flag, const char* value, bool negated) {
  switch (flag->type()) {
    case Flag::BOOL: {
      bool b = !negated;
      // Without a value the flag becomes true, or false in the "no" form. That form takes no
      // value, so "--notest=1" fails, while "--test=0" sets false.
      if (value != nullptr && (negated || !ParseBool(value, &b)))
        return false;
      *flag->bool_variable() = b;
      return true;
    }
    case Flag::INT:
      return ParseInt(value, flag->int_variable());
    case Flag::FLOAT:
      return ParseDouble(value, flag->float_variable());
    case Flag::STRING:
      // The pointer itself is stored, so the text must stay alive and unchanged for as long as the
      // flag is read.
      if (value == nullptr)
        return false;
      *flag->string_variable() = value;
      return true;
  }
  return false;
}

// Reads only the union member of the flag's own type.
void PrintValue(const Flag& flag, bool current) {
  switch (flag.type()) {
    case Flag::BOOL: {
      bool b = current ? *flag.bool_variable() : flag.bool_default();
      printf("%s", b ? "true" : "false");
      break;
    }
    case Flag::INT:
      printf("%d", current ? *flag.int_variable() : flag.int_default());
      break;
    case Flag::FLOAT:
      printf("%f", current ? *flag.float_variable() : flag.float_default());
      break;
    case Flag::STRING: {
      const char* s = current ? *flag.string_variable() : flag.string_default();
      // A string flag may hold null, which %s must not be given; it prints as an empty string.
      printf("\"%s\"", s ? s : "");
      break;
    }
  }
}

}  // namespace

Flag* FlagList::list_ = nullptr;

Flag::Flag(const char* file, const char* name, const char* comment, Type type, void* variable,
           FlagValue default_value)
    : file_(file),
      name_(name),
      comment_(comment),
      type_(type),
      variable_(variable),
      default_(default_value),
      next_(nullptr) {
  // Comes after next_ is null, where Register's walk stops. The list keeps this pointer and
  // nothing takes it out, so a Flag must live as long as the list is used.
  FlagList::Register(this);
}

bool Flag::IsDefault() const {
  switch (type_) {
    case BOOL: return *bool_variable() == bool_default();
    case INT: return *int_variable() == int_default();
    case FLOAT: return *float_variable() == float_default();
    case STRING: {
      const char* current = *string_variable();
      const char* initial = string_default();
      // Null equals only null. Otherwise the contents are compared, as text from the command line
      // has a different address from an equal default.
      if (current == nullptr || initial == nullptr)
        return current == initial;
      return strcmp(current, initial) == 0;
    }
  }
  return true;
}

void Flag::SetToDefault() {
  switch (type_) {
    case BOOL: *bool_variable() = bool_default(); break;
    case INT: *int_variable() = int_default(); break;
    case FLOAT: *float_variable() = float_default(); break;
    case STRING: *string_variable() = string_default(); break;
  }
}

const char* Flag::Type2String(Type type) {
  switch (type) {
    case BOOL: return "bool";
    case INT: return "int";
    case FLOAT: return "float";
    case STRING: return "string";
  }
  return "unknown";
}

void Flag::Print(bool print_current_value) {
  printf("  --%s (%s)    type: %s  default: ", name_, comment_ ? comment_ : "",
         Type2String(type_));
  PrintValue(*this, false);
  if (print_current_value) {
    printf("  current value: ");
    PrintValue(*this, true);
  }
  printf("\n");
}

void FlagList::Print(const char* file, bool print_current_value) {
  // In registration order, with a heading whenever the defining file changes.
  const char* current = nullptr;
  for (Flag* f = list_; f != nullptr; f = f->next()) {
    if (file != nullptr && strcmp(file, f->file()) != 0)
      continue;
    if (current == nullptr || strcmp(current, f->file()) != 0) {
      current = f->file();
      printf("Flags from %s:\n", current);
    }
    f->Print(print_current_value);
  }
  fflush(stdout);
}

// Names are compared exactly, case included. Of two flags with the same name, the one registered
// first is found.
Flag* FlagList::Lookup(const char* name) {
  if (name == nullptr)
    return nullptr;
  for (Flag* f = list_; f != nullptr; f = f->next()) {
    if (strcmp(name, f->name()) == 0)
      return f;
  }
  return nullptr;
}

void FlagList::SplitArgument(const char* arg, char* buffer, int buffer_size, const char** name,
                             const char** value, bool* is_bool) {
  *name = nullptr;
  *value = nullptr;
  *is_bool = false;
  // The outputs are already cleared, so an early return reports "no flag" through the null name.
  if (arg == nullptr || arg[0] != '-' || buffer == nullptr || buffer_size <= 0)
    return;
  ++arg;
  if (*arg == '-')
    ++arg;
  if (*arg == '\0')
    return;  // "-" or "--"
  if (arg[0] == 'n' && arg[1] == 'o') {
    arg += 2;
    *is_bool = true;
  }
  size_t length = strlen(arg);
  // The terminator needs a byte too: "port=80" has 7 characters and requires a buffer of 8.
  if (length >= static_cast<size_t>(buffer_size))
    return;  // too long to be one of ours
  memcpy(buffer, arg, length + 1);
  *name = buffer;
  // Overwriting "=" ends the name inside the buffer: "port=80" becomes "port", with the value "80"
  // starting just after it.
  char* eq = strchr(buffer, '=');
  if (eq != nullptr) {
    *eq = '\0';
    *value = eq + 1;
  }
}

int FlagList::SetFlagsFromCommandLine(int* argc, const char** argv, bool remove_flags) {
  if (argc == nullptr || argv == nullptr)
    return 0;
  int result = 0;
  // `out` is the next slot to keep. It never passes `i`, so compacting in place cannot overwrite
  // an argument that is still to be read.
  int out = 1;
  int i = 1;
  for (; i < *argc; ++i) {
    const char* arg = argv[i];
    if (arg == nullptr || arg[0] != '-' || arg[1] == '\0') {
      argv[out++] = arg;
      continue;
    }
    // The arguments after "--" are copied by the last loop without being looked up, even those
    // that look like flags.
    if (strcmp(arg, "--") == 0) {
      if (!remove_flags)
        argv[out++] = arg;
      ++i;
      break;
    }
    const char* body = arg + (arg[1] == '-' ? 2 : 1);
    const char* eq = strchr(body, '=');
    // The name is copied so that the argument stays intact. The value points into the argument
    // itself, which lets a string flag keep it after this call.
    std::string name = eq ? std::string(body, eq - body) : std::string(body);
    const char* value = eq ? eq + 1 : nullptr;
    bool negated = false;
    Flag* flag = Lookup(name.c_str());
    // The full name is tried first, so a flag whose own name begins with "no" is found as itself.
    // Only a bool can be negated: with an int flag port, "--noport" stays an unknown argument.
    if (flag == nullptr && name.compare(0, 2, "no") == 0) {
      Flag* bare = Lookup(name.c_str() + 2);
      if (bare != nullptr && bare->type() == Flag::BOOL) {
        flag = bare;
        negated = true;
      }
    }
    if (flag == nullptr) {
      argv[out++] = arg;  // somebody else's argument
      continue;
    }
    int first = i;
    // The next argument is taken whatever it looks like, so "--port -5" gives -5. A bool does not
    // take it: in "--test false" the word "false" stays an ordinary argument.
    if (value == nullptr && flag->type() != Flag::BOOL && i + 1 < *argc)
      value = argv[++i];
    if (!SetFlag(flag, value, negated)) {
      fprintf(stderr, "Error: illegal or missing value for flag %s\n", arg);
      // Later flags are still set after an error, but the first index is kept. 0 can stand for
      // success because the scan starts at 1.
      if (result == 0)
        result = first;
    }
    if (!remove_flags) {
      for (int k = first; k <= i; ++k)
        argv[out++] = argv[k];
    }
  }
  for (; i < *argc; ++i)
    argv[out++] = argv[i];
  // With {prog, --port, 80, file}, the value moves `i` past 80, file lands in slot 1 and `out`
  // ends at 2, so argv[2] becomes null and *argc 2.
  if (remove_flags) {
    // Only a slot that held a removed argument is cleared: the caller's array may lack the
    // terminating null.
    if (out < *argc)
      argv[out] = nullptr;
    *argc = out;
  }
  return result;
}

void FlagList::Register(Flag* flag) {
  // `tail` points at the link to fill, so an empty list needs no special case. Registering the
  // same Flag twice would close the list into a loop and the walks would not end.
  Flag** tail = &list_;
  while (*tail != nullptr)
    tail = &(*tail)->next_;
  *tail = flag;
}

}  // namespace rtc
