// The check that a family of builtins sits in the registry in its fixed order
// with its registered counts, from the first name on.
#pragma once
#include "Files/Code/Code_Function.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testgame
{
inline void ExpectRegisteredInOrder(const std::vector<std::pair<const char*, int32_t>>& order)
{
    int32_t first = -1;
    ASSERT_FALSE(order.empty());
    ASSERT_TRUE(Function_Find(order[0].first, &first)) << order[0].first;
    for (size_t i = 0; i < order.size(); ++i)
    {
        const char* name = nullptr;
        int32_t argc = -2;
        Function_GetInfo(first + (int32_t)i, &name, nullptr, &argc);
        ASSERT_NE(name, nullptr) << i;
        EXPECT_EQ(std::string(name), order[i].first) << i;
        EXPECT_EQ(argc, order[i].second) << name;
    }
}
} // namespace testgame
