// Stands in for libpipewire-0.3.so.0 on a machine where that library cannot
// serve (too old, broken, another build's): it loads, and has none of the
// functions the programs look for.
extern "C" {
int hollow_libpipewire = 1;
}
