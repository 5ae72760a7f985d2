#include <gtest/gtest.h>

#include <string>

#include "core/flat_name_map.h"

namespace Karsto {
namespace {

// Names entered in any number keep their values through the table's growth; a name is
// entered once, and names that differ only in length or a last byte stay apart.
TEST(FlatNameMap, KeepsEveryNameThroughGrowthAndRefusesASecondEntry) {
    FlatNameMap<int> map;
    EXPECT_EQ(map.find("r0"), nullptr);
    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(map.insert("r" + std::to_string(i), i)) << i;
    EXPECT_EQ(map.size(), 5000u);
    for (int i = 0; i < 5000; ++i) {
        const int* value = map.find("r" + std::to_string(i));
        ASSERT_NE(value, nullptr) << i;
        EXPECT_EQ(*value, i);
    }
    EXPECT_FALSE(map.insert("r17", -1));
    EXPECT_EQ(*map.find("r17"), 17);
    *map.find("r17") = 71;
    EXPECT_EQ(*map.find("r17"), 71);
    for (const char* absent : {"", "r", "r5000", "r00", "R1", "r1 "}) EXPECT_EQ(map.find(absent), nullptr) << absent;

    FlatNameMap<int> reserved;
    reserved.reserve(3, 8);
    EXPECT_TRUE(reserved.insert("", 1));
    EXPECT_TRUE(reserved.insert("a", 2));
    EXPECT_TRUE(reserved.insert("ab", 3));
    EXPECT_EQ(*reserved.find(""), 1);
    EXPECT_EQ(*reserved.find("ab"), 3);
}

} // namespace
} // namespace Karsto
