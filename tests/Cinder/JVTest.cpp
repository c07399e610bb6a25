#include "Cinder/JV.h"

#include <gtest/gtest.h>

#include <initializer_list>

TEST(JVTest, RestoredCountsAreTheReferencesTheTreesHold) {
    std::vector<JV> roots;
    {
        // Two documents sharing a key string and a literal number, one of them nested deeper
        // than a recursive walk would go; the second held twice.
        JV key = JV::string("shared key");
        JV literal(jv_number_with_literal("2.50"));
        JV first(jv_object_set(jv_object(), key.copy(), JV_ARRAY(literal.copy(), jv_string("s"))));
        JV second(jv_object_set(jv_object(), key.copy(), literal.copy()));
        JV deep(jv_array());
        for (int level = 0; level < 100000; ++level)
            deep = JV(JV_ARRAY(deep.release()));
        roots = {first, second, deep, second};
        // References a cut-off step would have left behind, on every kind of block.
        const JV inner(jv_object_get(first.copy(), key.copy()));
        for (const JV* held :
             std::initializer_list<const JV*>{&first, &second, &deep, &key, &literal, &inner})
            for (int extra = 0; extra < 3; ++extra)
                jv_copy(held->get());
    }
    restoreReferenceCounts(roots);
    // jq's own reading of the counts agrees with what was written; each value read through
    // jq's calls holds one reference more while it is read.
    EXPECT_EQ(jv_get_refcnt(roots[0].get()), 1);
    EXPECT_EQ(jv_get_refcnt(roots[1].get()), 2);
    EXPECT_EQ(jv_get_refcnt(roots[2].get()), 1);
    const JV array(jv_object_get(roots[0].copy(), jv_string("shared key")));
    EXPECT_EQ(jv_get_refcnt(array.get()), 2);
    const JV key(jv_object_iter_key(roots[1].get(), jv_object_iter(roots[1].get())));
    EXPECT_EQ(jv_get_refcnt(key.get()), 3);
    const JV number(jv_object_get(roots[1].copy(), jv_string("shared key")));
    EXPECT_EQ(jv_get_refcnt(number.get()), 3);
    EXPECT_EQ(jv_number_value(number.get()), 2.5);
    const JV nested(jv_array_get(roots[2].copy(), 0));
    EXPECT_EQ(jv_get_refcnt(nested.get()), 2);
    // The roots are freed whole when dropped (the leak check of a sanitizer build sees the rest).
}
