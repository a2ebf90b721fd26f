// Stands in for libpulse.so.0 on a machine where that library cannot serve
// (missing, broken, another build's): it loads, and has none of the
// functions the programs look for.
extern "C" {
int hollow_libpulse = 1;
}
