// A host's view: the object is driven only through CColorClassifier and
// deleted through it. Every virtual operation is called with arguments that
// only it answers in the way checked, so a slot answered by the wrong
// operation shows.
#include <cstring>

#include "ClassifierTestSupport.h"

using namespace ZivirTest;

namespace
{

TEST(ClassifierHost, EveryVirtualOperationThroughTheInterface)
{
    CColorClassifier* c = new CZivirEvavaveredIvedor;

    // Slots 0..4, 25: constants.
    EXPECT_EQ(c->GetRequiredByteAlignment(), 1);
    EXPECT_EQ(c->GetMaxColorClasses(), 256);
    EXPECT_STREQ(c->GetClassifierName(), "Cuboid Thresold + Euclidian Distance");
    EXPECT_EQ(c->GetClassifierNameSize(), 37);
    EXPECT_EQ(c->GetClassifierVersion(), 2);
    EXPECT_EQ(c->GetClassifierQuality(), -1.0f);

    // Slots 6..9, 12: a new object.
    EXPECT_EQ(c->GetStatus(), CColorClassifier::eStatusNotCreated);
    EXPECT_EQ(c->GetTeachStatus(), CColorClassifier::eTeachNotReady);
    EXPECT_FALSE(c->CanTeach());
    EXPECT_FALSE(c->CanRun());
    EXPECT_STREQ(c->GetLastErrorString(), "");

    // Slot 5 and the attribute getters 13..16, each with a distinct value.
    const IMG_ATTR space = static_cast<IMG_ATTR>(77);
    ASSERT_TRUE(c->Create(space, 0x0B, 7, 5));
    EXPECT_EQ(c->GetColorSpace(), space);
    EXPECT_EQ(c->GetUseComponents(), 0x0B);
    EXPECT_EQ(c->GetBitResolution(), 7);
    EXPECT_EQ(c->GetClassifyMethod(), 5);
    EXPECT_EQ(c->GetStatus(), CColorClassifier::eStatusCreated);
    EXPECT_EQ(c->GetTeachStatus(), CColorClassifier::eTeachReady);
    EXPECT_TRUE(c->CanTeach());
    EXPECT_FALSE(c->CanRun());

    // Slot 24 refuses without taught pixels; slot 11 changes nothing seen.
    EXPECT_FALSE(c->Compress(0));
    EXPECT_STREQ(c->GetLastErrorString(), "Classifier is not ready for compression");
    c->AllowColorAssert(false);
    EXPECT_EQ(c->GetStatus(), CColorClassifier::eStatusCreated);
    EXPECT_EQ(c->GetTeachStatus(), CColorClassifier::eTeachReady);
    EXPECT_STREQ(c->GetLastErrorString(), "Classifier is not ready for compression");

    // Slots 19..23: teaching.
    int first = 0, second = 0;
    ASSERT_TRUE(c->GetNewColorID(first));
    ASSERT_TRUE(c->GetNewColorID(second));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    ASSERT_TRUE(c->StartTeach());
    EXPECT_EQ(c->GetTeachStatus(), CColorClassifier::eTeachActive);
    const std::uint32_t firstPixel = Pixel(40, 80, 0, 120);
    const std::uint32_t secondPixel = Pixel(200, 10, 0, 60);
    TestImage image(2, 2);
    image.Fill(firstPixel);
    tColorInterfaceImage desc = image.Desc();
    desc.ColorSpace = space;
    ASSERT_TRUE(c->Teach(&desc, first)) << c->GetLastErrorString();
    ASSERT_TRUE(c->TeachPixel(secondPixel, second)) << c->GetLastErrorString();
    ASSERT_TRUE(c->EndTeach());
    EXPECT_EQ(c->GetTeachStatus(), CColorClassifier::eTeachReady);
    EXPECT_TRUE(c->CanRun());
    EXPECT_TRUE(c->Compress(0));

    // Slots 26..29: learned statistics.
    EXPECT_EQ(c->GetNumberOfColors(), 2);
    std::uint32_t count = 0;
    ASSERT_TRUE(c->GetLearnedPixelCount(first, count));
    EXPECT_EQ(count, 4u);
    ASSERT_TRUE(c->GetLearnedPixelCount(second, count));
    EXPECT_EQ(count, 1u);
    Floats4 values{};
    ASSERT_TRUE(c->GetLearnedColorMean(first, values.data()));
    EXPECT_EQ(values, (Floats4{40, 80, -1, 120}));
    ASSERT_TRUE(c->GetLearnedColorVariance(first, values.data()));
    EXPECT_EQ(values, (Floats4{0, 0, -1, 0}));

    // Slots 30 and 31: classification against exact means (thresholds never set).
    EXPECT_EQ(c->Classify(firstPixel), first);
    EXPECT_EQ(c->Classify(secondPixel), second);
    EXPECT_EQ(c->Classify(Pixel(42, 80, 0, 120)), 0);
    image.Set(1, 1, secondPixel);
    desc = image.Desc();
    desc.ColorSpace = space;
    TestMap map(2, 2);
    tMembershipMapImage mapDesc = map.Desc();
    int overall = -5;
    ASSERT_TRUE(c->Classify(&desc, &mapDesc, &overall)) << c->GetLastErrorString();
    EXPECT_EQ(overall, 0);  // the average colour is neither
    EXPECT_EQ(map.At(0, 0), first);
    EXPECT_EQ(map.At(1, 0), first);
    EXPECT_EQ(map.At(0, 1), first);
    EXPECT_EQ(map.At(1, 1), second);

    // Slots 17 and 18: ResetColorID checks its ID, ResetTeach cannot fail.
    EXPECT_FALSE(c->ResetColorID(300));
    EXPECT_STREQ(c->GetLastErrorString(), "ColorID out of range");
    ASSERT_TRUE(c->ResetColorID(second));
    ASSERT_TRUE(c->GetLearnedPixelCount(first, count));
    EXPECT_EQ(count, 4u);
    ASSERT_TRUE(c->GetLearnedPixelCount(second, count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(c->GetNumberOfColors(), 2);
    EXPECT_TRUE(c->ResetTeach(true));
    EXPECT_EQ(c->GetNumberOfColors(), 0);

    // Slot 10.
    EXPECT_TRUE(c->Destroy());
    EXPECT_EQ(c->GetStatus(), CColorClassifier::eStatusNotCreated);
    EXPECT_STREQ(c->GetLastErrorString(), "");

    delete c;  // slot 35: destroys the whole object
}

}  // namespace
