// Interfaces of the importer and callback protocols.
#include "importer/LKImporterProtocol.h"

#include "importer/LKImporterJournal.h"

namespace {

using ipc::ArgSpec;

// Dereferences the array without a test, so the value must already be known to be an array, as
// isAccountMapping makes sure. An empty array passes.
bool isStringArray(const plat::Value& v) {
    for (const auto& e : *v.array())
        if (!e.isString()) return false;
    return true;
}

// New account ID -> array of old account IDs.
bool isAccountMapping(const plat::Value& v) {
    // Needs a dictionary value. {"a": ["1", "2"]} passes; {"a": "1"} and {"a": [1]} are refused.
    for (const auto& [key, ids] : *v.dictionary())
        if (!ids.isArray() || !isStringArray(ids)) return false;
    return true;
}

bool isNumberArray(const plat::Value& v) {
    for (const auto& e : *v.array())
        if (!e.isNumber()) return false;
    return true;
}

}  // namespace

const ipc::Interface& Lotkeeper6ImporterProtocolInterface() {
    // Built on the first call; the language makes that initialisation safe between threads. The
    // object is never deleted, so the reference stays valid until the process ends.
    static const ipc::Interface* interface = [] {
        // Registered before the interface that names the journal class exists.
        LKImporterJournal::registerForConnections();
        const ArgSpec error{ArgSpec::Nil | ArgSpec::Typed, {"NSError"}, {}};
        const ArgSpec optionalData{ArgSpec::Nil | ArgSpec::Data, {}, {}};
        using Args = std::vector<ArgSpec>;
        // Each selector is paired with its argument types and then its reply types; an empty
        // second list is a reply that carries no values.
        return new ipc::Interface(
            "Lotkeeper6ImporterProtocol",
            {
                {kSetLoggingEnabledSelector, {Args{{ArgSpec::Bool, {}, {}}}, Args{}}},
                {kGetUsedLogFilePathSelector, {Args{}, Args{{ArgSpec::Nil | ArgSpec::String, {}, {}}}}},
                {kLookForCompleteDatabaseSelector, {Args{}, Args{{ArgSpec::Bool, {}, {}}}}},
                {kReadDefaultsSelector, {Args{}, Args{{ArgSpec::Dictionary, {}, {}}}}},
                {kGetBusinessProfilesSiteIDsSelector,
                 {Args{}, Args{{ArgSpec::Nil | ArgSpec::Array, {}, isNumberArray}}}},
                {kImportCompleteDatabaseSelector,
                 {Args{{ArgSpec::Nil | ArgSpec::Dictionary, {}, isAccountMapping}},
                  Args{optionalData, {ArgSpec::Nil | ArgSpec::Typed, {LKImporterJournal::kClassName}, {}}, error}}},
                {kImportItemSelector, {Args{optionalData}, Args{optionalData, error}}},
            });
    }();
    return *interface;
}

const ipc::Interface& Lotkeeper6ImporterCallbackProtocolInterface() {
    // The nullopt in the reply's place marks a one-way message, unlike the empty list used for a
    // reply without values.
    static const ipc::Interface interface(
        "Lotkeeper6ImporterCallbackProtocol",
        {{kUpdateImporterProgressSelector, {std::vector<ArgSpec>{{ArgSpec::Number, {}, {}}}, std::nullopt}},
         {kUpdateImporterWaitingSelector, {std::vector<ArgSpec>{{ArgSpec::Bool, {}, {}}}, std::nullopt}}});
    return interface;
}
