// Linked into the stand-in programs of sanitized builds only. They start by the thousand in the
// tests, and the leak check at each exit was about half of a start's processor time; the code
// they share with the program is leak-checked where the test programs run it.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "detect_leaks=0";
}
