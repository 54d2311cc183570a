// SPDX-License-Identifier: MIT
#ifndef PROCBOX_TESTS_CASENAME_H
#define PROCBOX_TESTS_CASENAME_H

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

// Names a row of a case table after its name field, in the letters that
// GoogleTest allows in a test name.
struct casename {
    template <class row> std::string operator()(const testing::TestParamInfo<row> &info) const
    {
        std::string name;
        for (const char *p = info.param.name; *p != '\0'; p++)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    }
};

// GoogleTest shows a parameter, in test listings and beside a failure,
// through an operator<< that argument-dependent lookup finds, and otherwise
// as the bytes of the row. Each test file keeps its rows in its own unnamed
// namespace, which is this one within that file: declared here, the
// operator shows every row by its name.
namespace {
template <class row, class = decltype(row::name)> std::ostream &operator<<(std::ostream &os, const row &r)
{
    return os << r.name;
}
} // namespace

#endif
