// Reports: removing curves by key path, and the open date range.
#include <gtest/gtest.h>

#include "model/listings/LKListingClasses.h"
#include "model/organisation/LKOrganisationClasses.h"
#include "model/organisation/LKReport.h"
#include "tests/support/StoreFixture.h"

namespace {

class LKReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        lk::registerListingClasses();
        lk::registerOrganisationClasses();
        report = LKReport::create(store.context());
    }
    // A curve without a key path is listed as "(nil)", so one that wrongly survived a removal
    // would show up in the comparison.
    std::vector<std::string> keyPaths() const {
        std::vector<std::string> paths;
        for (const auto& p : report->propertyRecords()) paths.push_back(p->keyPath().value_or("(nil)"));
        return paths;
    }
    lktest::StoreFixture store;
    std::shared_ptr<LKReport> report;
};

TEST_F(LKReportTest, RemovingAKeyPathTakesEveryCurveOfItAndThoseWithout) {
    using Paths = std::vector<std::string>;
    struct Case {
        const char* removed;
        Paths left;
    };
    // Removing sales takes both the first and the last curve. The path "nothing" matches none, yet
    // the unnamed curve goes in that case too.
    const Case cases[] = {{"sales", {"fees", "profit"}},
                          {"fees", {"sales", "profit", "sales"}},
                          {"nothing", {"sales", "fees", "profit", "sales"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.removed);
        plat::Array curves;
        for (const char* path : {"sales", "fees", "profit", "sales"}) {
            curves.push_back(sdb::Ref<LKReportProperty>(LKReportProperty::create(store.context(), path)).toValue());
        }
        // The curve is created with a path, which is then cleared to get one without.
        auto unnamed = LKReportProperty::create(store.context(), "x");
        unnamed->setKeyPath(std::nullopt);
        curves.push_back(sdb::Ref<LKReportProperty>(unnamed).toValue());
        // Each case starts from a full new list, so removals do not add up across cases.
        report->setProperties(curves);
        report->removePropertyWithKeyPath(c.removed);
        EXPECT_EQ(keyPaths(), c.left);
    }
}

TEST_F(LKReportTest, OnlyRangeTypeThreeIsOpen) {
    // The neighbours 2 and 4 are included so that a test for "at least three" or "at most three"
    // would fail.
    for (const auto& [type, open] : {std::pair{0, false}, std::pair{1, false}, std::pair{2, false},
                                     std::pair{3, true}, std::pair{4, false}}) {
        SCOPED_TRACE(type);
        report->setDateRangeType(type);
        EXPECT_EQ(report->openDateRangeSelected(), open);
    }
}

}  // namespace
