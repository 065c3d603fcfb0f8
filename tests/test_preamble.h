#ifndef TEST_PREAMBLE_H
#define TEST_PREAMBLE_H

// What the test files start with: the shared fixtures of test_util.h by
// their short names, and the curve set of the source tree, which the built
// programs are given in the tests.

#include <string>

#include "test_util.h"

using testutil::bytes;
using testutil::fileExists;
using testutil::readFile;
using testutil::runMain;
using testutil::RunResult;
using testutil::runShell;
using testutil::TempDir;
using testutil::writeCurveSet;
using testutil::writeFile;

const std::string kCurves = std::string(SOURCE_DIR) + "/curves";

#endif
