// The programs a test runs: the ones this tree built, or, where
// OSKELT_PINDREL_TEST_PROGRAMS names a directory, the ones in it, so that the
// same tests hold a release's binaries to what they hold the build to.
#pragma once

namespace fixture {

// built where the variable is unset or empty; the process ends, naming what
// is missing, where the directory holds no such program.
const char* programPath(const char* name, const char* built);

}  // namespace fixture

#define OSKELT_PATH ::fixture::programPath("oskelt", OSKELT_BUILT_PATH)
#define PINDREL_PATH ::fixture::programPath("pindrel", PINDREL_BUILT_PATH)
