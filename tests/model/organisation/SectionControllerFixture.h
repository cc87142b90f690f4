// A store in a temporary folder behind a data manager, with private user defaults, for the section controller tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QFLevelDB/Sources/SDBContext.h"
#include "model/listings/LKEbayListing.h"
#include "model/listings/LKListingClasses.h"
#include "model/organisation/LKDataManager.h"
#include "model/organisation/LKOrganisationClasses.h"
#include "model/organisation/LKOutlineGroup.h"
#include "platform/UserDefaults.h"
#include "tests/support/StoreFixture.h"
#include "tests/support/TempDir.h"

namespace lktest {

/// A data manager over an already open context.
class ContextDataManager : public LKDataManager {
public:
    static std::shared_ptr<ContextDataManager> make(std::shared_ptr<SDBContext> context) {
        std::shared_ptr<ContextDataManager> manager(new ContextDataManager);
        manager->setDatabaseContext(std::move(context));
        return manager;
    }
};

class SectionControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        lk::registerListingClasses();
        lk::registerOrganisationClasses();
        savedDefaults_ = defaults().path();
        defaults().setPath(defaultsDir_.file("defaults.plist"));
        manager_ = ContextDataManager::make(store_.context());
    }
    void TearDown() override { defaults().setPath(savedDefaults_); }

    static plat::UserDefaults& defaults() { return plat::UserDefaults::standardUserDefaults(); }
    const std::shared_ptr<SDBContext>& context() const { return store_.context(); }
    const std::shared_ptr<ContextDataManager>& manager() const { return manager_; }
    /// Closes and reopens the store; controllers made before must not be used afterwards.
    void reopen() {
        manager_.reset();
        store_.reopen();
        manager_ = ContextDataManager::make(store_.context());
    }
    /// A folder kept alive for the test.
    std::shared_ptr<LKOutlineGroup> folder(const std::string& title) {
        auto group = LKOutlineGroup::create(context(), title);
        keep_.push_back(group);
        return group;
    }
    /// A saved listing with the given title, kept alive for the test.
    std::shared_ptr<LKEbayListing> listing(const std::string& title) {
        auto l = LKEbayListing::create(context());
        l->setTitle(title);
        l->save();
        keep_.push_back(l);
        return l;
    }
    std::vector<std::string> memberUUIDs(const LKOutlineGroup& group) const {
        std::vector<std::string> uuids;
        for (const auto& v : group.childrenArray()) uuids.push_back(v.objectAs<sdb::Referable>()->uuid());
        return uuids;
    }
    size_t storedGroupCount() { return context()->allObjectsOfClass(LKOutlineGroup::classInfo()).size(); }

    TempDir defaultsDir_;
    StoreFixture store_;
    std::shared_ptr<ContextDataManager> manager_;
    std::string savedDefaults_;
    std::vector<std::shared_ptr<SDBObject>> keep_;
};

}  // namespace lktest
