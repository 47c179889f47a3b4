// Gives the version under an unmangled C name, as static text.
extern "C" const char* pelorin_version() { return "0.1.0"; }
