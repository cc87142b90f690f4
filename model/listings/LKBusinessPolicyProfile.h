// LKBusinessPolicyProfile: one eBay business policy profile (payment, shipping or return) of a seller account, as
// kept in keyed archives ("BusinessPolicies.data").
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/Value.h"

/// A value object, not a store record. Decoded only through a registry that names its class.
class LKBusinessPolicyProfile : public plat::Object, public plat::KeyedCoding {
public:
    std::optional<std::string> accountID;
    uint64_t siteID = 0;
    std::optional<std::string> profileID;
    /// "PAYMENT", "SHIPPING" or "RETURN_POLICY".
    std::optional<std::string> profileType;
    std::optional<std::string> profileName;
    std::optional<std::string> shortSummary;
    bool isDefault = false;
    /// Not archived: NO after every decoding.
    bool readyForDeletion = false;

    std::string className() const override { return "LKBusinessPolicyProfile"; }
    bool isPaymentProfile() const { return profileType == "PAYMENT"; }
    bool isShippingProfile() const { return profileType == "SHIPPING"; }
    bool isReturnPolicyProfile() const { return profileType == "RETURN_POLICY"; }

    /// initWithCoder:
    static std::shared_ptr<LKBusinessPolicyProfile> initWithCoder(plat::KeyedUnarchiver& coder);
    /// Adds the class and its decoder to an unarchiver's allow-list.
    static void registerWithClassRegistry(plat::KeyedClassRegistry& registry);
    std::vector<std::string> archivedClassNames() const override { return {"LKBusinessPolicyProfile", "NSObject"}; }
    /// encodeWithCoder:
    void encodeWithCoder(plat::KeyedArchiver& coder) const override;

    /// The profiles of a "BusinessPolicies.data" archive (an array of profiles); nil with an error for anything
    /// else. Elements that are no profile are left out.
    static std::optional<std::vector<std::shared_ptr<LKBusinessPolicyProfile>>> profilesFromArchive(
        const plat::Data& archive, QFError* error = nullptr);
};
