#include "core/work_slot.h"

#include <gtest/gtest.h>

// A handler the work itself calls holds the slot inside the work's hold and
// must give it back taken; a stop of the size lasts until the outermost
// work ends, and never reaches the next one.
TEST(WorkSlot, NestedHoldsGiveTheSlotBackAsTheyFoundItAndAStopEndsWithItsWork) {
    WorkSlot slot;
    EXPECT_TRUE(slot.idle());
    {
        const WorkSlot::Hold outer(slot);
        EXPECT_FALSE(slot.idle());
        slot.stopSize();
        {
            const WorkSlot::Hold inner(slot);
            EXPECT_TRUE(slot.sizeStopRequested()) << "a nested hold keeps the stop of the work under way";
        }
        EXPECT_FALSE(slot.idle());
        EXPECT_TRUE(slot.sizeStopRequested());
    }
    EXPECT_TRUE(slot.idle());
    EXPECT_FALSE(slot.sizeStopRequested());

    // A stop asked while nothing runs does not stop the next measurement.
    slot.stopSize();
    const WorkSlot::Hold next(slot);
    EXPECT_FALSE(slot.sizeStopRequested());
}
