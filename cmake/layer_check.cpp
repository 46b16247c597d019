// The entry of a layer check (CMakeLists.txt): a program that links one
// layer whole with the layers below it, and is never run.
#if defined(_WIN32)
extern "C" void process_entry(void) {}
#else
int main() { return 0; }
#endif
