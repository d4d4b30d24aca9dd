// The check that a family of builtins sits in the registry in its fixed order
// with its registered counts, from the first name on.
#pragma once
#include "Files/Code/Code_Function.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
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

// As above for a family some of whose builtins are not built yet: those (named
// in absent) are not registered at all, and every other one follows the one
// before it that is.
inline void ExpectRegisteredInOrderWithout(const std::vector<std::pair<const char*, int32_t>>& order,
                                           const std::set<std::string>& absent)
{
    int32_t previous = -1;
    for (const auto& [name, argc] : order)
    {
        int32_t id = -1;
        const bool found = Function_Find(name, &id);
        if (absent.count(name))
        {
            EXPECT_FALSE(found) << name << " is registered but listed as not built";
            continue;
        }
        ASSERT_TRUE(found) << name;
        if (previous >= 0)
        {
            EXPECT_EQ(id, previous + 1) << name << " does not follow the builtin before it";
        }
        int32_t registered = -2;
        Function_GetInfo(id, nullptr, nullptr, &registered);
        EXPECT_EQ(registered, argc) << name;
        previous = id;
    }
}
} // namespace testgame
