// Checks on object lists that the object tests and the colour table's
// classify-and-label tests share: two lists (and label images) alike, field
// by field.
#ifndef ZIVIR_TESTS_SUPPORT_OBJECTCHECKS_H
#define ZIVIR_TESTS_SUPPORT_OBJECTCHECKS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "ZivirEvavaveredIvedor/ColorObjects.h"

namespace ZivirTest
{

// Every field of every object, and the counts, alike; the moments and
// means to the last few bits (they are divisions of exact sums).
inline void ExpectSameObjects(const Zivir::tObjectList& expected, const Zivir::tObjectList& got,
                              const std::string& what)
{
    SCOPED_TRACE(what);
    EXPECT_EQ(expected.FoundPerClass, got.FoundPerClass);
    EXPECT_EQ(expected.SelectedPerClass, got.SelectedPerClass);
    EXPECT_EQ(expected.Truncated, got.Truncated);
    ASSERT_EQ(expected.Objects.size(), got.Objects.size());
    for (std::size_t i = 0; i < got.Objects.size(); ++i)
    {
        const Zivir::tObject& e = expected.Objects[i];
        const Zivir::tObject& g = got.Objects[i];
        SCOPED_TRACE("object " + std::to_string(i));
        EXPECT_EQ(e.ClassId, g.ClassId);
        EXPECT_EQ(e.Area, g.Area);
        EXPECT_EQ(e.Left, g.Left);
        EXPECT_EQ(e.Top, g.Top);
        EXPECT_EQ(e.Width, g.Width);
        EXPECT_EQ(e.Height, g.Height);
        EXPECT_EQ(e.Perimeter, g.Perimeter);
        EXPECT_EQ(e.Holes, g.Holes);
        EXPECT_EQ(e.TouchesBorder, g.TouchesBorder);
        const double moments[] = {e.CentroidX,    e.CentroidY,    e.Mu20,
                                  e.Mu11,         e.Mu02,         e.MeanColor[0],
                                  e.MeanColor[1], e.MeanColor[2], e.MeanColor[3]};
        const double gotMoments[] = {g.CentroidX,    g.CentroidY,    g.Mu20,
                                     g.Mu11,         g.Mu02,         g.MeanColor[0],
                                     g.MeanColor[1], g.MeanColor[2], g.MeanColor[3]};
        for (std::size_t k = 0; k < std::size(moments); ++k)
            EXPECT_NEAR(moments[k], gotMoments[k], 1e-9 * (1.0 + std::abs(moments[k])))
                << "feature " << k;
    }
}

}  // namespace ZivirTest

#endif
