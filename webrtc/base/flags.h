#ifndef WEBRTC_BASE_FLAGS_H_
#define WEBRTC_BASE_FLAGS_H_

// Command-line flags defined where they are used:
//   DEFINE_bool(test, false, "test mode");        // bool FLAG_test
//   DEFINE_string(url, "", "init open site url");  // const char* FLAG_url
//   DEFINE_int(port, 80, "port");                 // int FLAG_port
// Each definition registers itself with FlagList during static initialisation. Flags are meant
// to be set once on the main thread at start-up (FlagList::SetFlagsFromCommandLine) and read
// afterwards; nothing here takes a lock.

namespace rtc {

union FlagValue {
  static FlagValue New_BOOL(int b) {
    FlagValue v;
    v.b = (b != 0);
    return v;
  }
  static FlagValue New_INT(int i) {
    FlagValue v;
    v.i = i;
    return v;
  }
  static FlagValue New_FLOAT(float f) {
    FlagValue v;
    v.f = f;
    return v;
  }
  static FlagValue New_STRING(const char* s) {
    FlagValue v;
    v.s = s;
    return v;
  }

  bool b;
  int i;
  double f;
  const char* s;
};

class Flag {
 public:
  enum Type { BOOL, INT, FLOAT, STRING };

  // Registers the flag. `file`, `name` and `comment` must outlive the flag (literals do).
  Flag(const char* file, const char* name, const char* comment, Type type, void* variable,
       FlagValue default_value);

  const char* file() const { return file_; }
  const char* name() const { return name_; }
  const char* comment() const { return comment_; }
  Type type() const { return type_; }

  bool* bool_variable() const { return static_cast<bool*>(variable_); }
  int* int_variable() const { return static_cast<int*>(variable_); }
  double* float_variable() const { return static_cast<double*>(variable_); }
  const char** string_variable() const { return static_cast<const char**>(variable_); }

  bool bool_default() const { return default_.b; }
  int int_default() const { return default_.i; }
  double float_default() const { return default_.f; }
  const char* string_default() const { return default_.s; }

  Flag* next() const { return next_; }

  bool IsDefault() const;
  void SetToDefault();

  static const char* Type2String(Type type);
  // Prints one line: "  --name (comment)" and "        type: ...  default: ..." (and the
  // current value when asked).
  void Print(bool print_current_value);

 private:
  friend class FlagList;

  const char* file_;
  const char* name_;
  const char* comment_;
  Type type_;
  void* variable_;  // the FLAG_ variable, of the C type matching type_
  FlagValue default_;
  Flag* next_;
};

class FlagList {
 public:
  // The first registered flag; follow next().
  static Flag* list() { return list_; }

  // Every flag, or only those defined in `file` when it is not null.
  static void Print(const char* file, bool print_current_value);

  static Flag* Lookup(const char* name);

  // Splits "--name=value", "-name value", "--noname": `name` and `value` point into `buffer` (or
  // `value` is null), `is_bool` is set for the "no" form. A non-flag argument gives a null name.
  static void SplitArgument(const char* arg, char* buffer, int buffer_size, const char** name,
                            const char** value, bool* is_bool);

  // Sets the flags named in argv[1..*argc). Accepted forms: --name, -name, --name=value,
  // --name value (not for bool flags), --noname (bool flags only); "--" ends the flags. Arguments
  // that are not flags, and flags not defined, are left alone. With `remove_flags`, the
  // recognised flags (and their values) are taken out of argv and *argc shrinks. Returns 0, or the
  // index of the first argument whose value was missing or unreadable (that flag is unchanged).
  static int SetFlagsFromCommandLine(int* argc, const char** argv, bool remove_flags);
  static int SetFlagsFromCommandLine(int* argc, char** argv, bool remove_flags) {
    return SetFlagsFromCommandLine(argc, const_cast<const char**>(argv), remove_flags);
  }

  static void Register(Flag* flag);

 private:
  static Flag* list_;  // constant-initialised, so registration works from any initialiser
};

}  // namespace rtc

#define DEFINE_FLAG(type, c_type, name, default, comment)                                  \
  c_type FLAG_##name = (default);                                                          \
  static rtc::Flag Flag_##name(__FILE__, #name, (comment), rtc::Flag::type, &FLAG_##name, \
                               rtc::FlagValue::New_##type(default))

#define DECLARE_FLAG(c_type, name) extern c_type FLAG_##name

#define DEFINE_bool(name, default, comment) DEFINE_FLAG(BOOL, bool, name, default, comment)
#define DEFINE_int(name, default, comment) DEFINE_FLAG(INT, int, name, default, comment)
#define DEFINE_float(name, default, comment) DEFINE_FLAG(FLOAT, double, name, default, comment)
#define DEFINE_string(name, default, comment) \
  DEFINE_FLAG(STRING, const char*, name, default, comment)

#define DECLARE_bool(name) DECLARE_FLAG(bool, name)
#define DECLARE_int(name) DECLARE_FLAG(int, name)
#define DECLARE_float(name) DECLARE_FLAG(double, name)
#define DECLARE_string(name) DECLARE_FLAG(const char*, name)

#endif  // WEBRTC_BASE_FLAGS_H_
