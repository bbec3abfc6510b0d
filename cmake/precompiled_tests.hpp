// The test programs' precompiled headers: the program's, and GoogleTest.
#include "precompiled.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
