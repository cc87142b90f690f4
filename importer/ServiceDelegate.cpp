// The listener delegate and the dispatch of calls to the importer.
#include "importer/ServiceDelegate.h"

#include "importer/LKImporterProtocol.h"
#include "importer/Lotkeeper6Importer.h"
#include "platform/SystemLog.h"
#include "platform/ipc/Connection.h"

namespace {

using Reply = ipc::Connection::ReplyFunction;

// Answers the calls that arrive over an ipc connection by running them on a Lotkeeper6Importer.
// Accepting a connection creates its importer and installs a handler, which passes each call to
// dispatch; that picks the importer method by selector and packs the results into the reply array.
// A missing optional becomes an empty Value, so the positions after it do not shift. If a
// std::exception escapes, failureReply builds an array of the same length and order as the regular
// one, so both functions must change together.
plat::Value optionalString(const std::optional<std::string>& s) { return s ? plat::Value(*s) : plat::Value(); }
plat::Value optionalData(const std::optional<plat::Data>& d) { return d ? plat::Value(*d) : plat::Value(); }

// The callbacks capture reply by reference, which is valid only while this function runs. The
// importer methods must therefore call them before they return and not keep them for later.
void dispatch(Lotkeeper6Importer& importer, const std::string& selector, const plat::Array& args,
              const Reply& reply) {
    if (selector == kSetLoggingEnabledSelector) {
        importer.setLoggingEnabled(args[0].boolValue(), [&] { reply({}); });
    } else if (selector == kGetUsedLogFilePathSelector) {
        importer.getUsedLogFilePathWithCompletionBlock(
            [&](std::optional<std::string> path) { reply({optionalString(path)}); });
    } else if (selector == kLookForCompleteDatabaseSelector) {
        importer.lookForCompleteDatabaseWithCompletionBlock([&](bool found) { reply({plat::Value(found)}); });
    } else if (selector == kReadDefaultsSelector) {
        importer.readDefaultsFromLotkeeper6WithCompletionBlock(
            [&](plat::Dictionary defaults) { reply({plat::Value(std::move(defaults))}); });
    } else if (selector == kGetBusinessProfilesSiteIDsSelector) {
        // No result and an empty list stay distinct for the caller: the first is sent as an empty
        // Value, the second as an array without elements.
        importer.getBusinessProfilesSiteIDsFromLotkeeper6WithCompletionBlock([&](std::optional<plat::Array> ids) {
            reply({ids ? plat::Value(std::move(*ids)) : plat::Value()});
        });
    } else if (selector == kImportCompleteDatabaseSelector) {
        importer.importCompleteDatabaseWithAccountIDMapping(
            args[0], [&](std::optional<plat::Data> bookmark, std::shared_ptr<LKImporterJournal> journal, QFError e) {
                reply({optionalData(bookmark), plat::Value(journal), ipc::errorArgument(e)});
            });
    } else if (selector == kImportItemSelector) {
        // An argument that is not data leaves the bookmark empty, and the importer is still called
        // and decides what to do without one.
        std::optional<plat::Data> bookmark;
        if (args[0].isData()) bookmark = *args[0].data();
        importer.importItemAtBookmarkData(bookmark, [&](std::optional<plat::Data> result, QFError e) {
            reply({optionalData(result), ipc::errorArgument(e)});
        });
    }
}

// The reply of a call that stopped on a violated precondition: empty values and, where the reply has one, the error.
plat::Array failureReply(const std::string& selector, const QFError& error) {
    if (selector == kImportCompleteDatabaseSelector) return {plat::Value(), plat::Value(), ipc::errorArgument(error)};
    if (selector == kImportItemSelector) return {plat::Value(), ipc::errorArgument(error)};
    if (selector == kLookForCompleteDatabaseSelector) return {plat::Value(false)};
    // The regular reply carries a dictionary here, so the failure sends an empty one rather than
    // an empty Value.
    if (selector == kReadDefaultsSelector) return {plat::Value(plat::Dictionary{})};
    if (selector == kGetUsedLogFilePathSelector || selector == kGetBusinessProfilesSiteIDsSelector)
        return {plat::Value()};
    // Setting the logging has no results, so its failure reply is as empty as its regular one, and
    // the caller cannot tell them apart.
    return {};
}

}  // namespace

bool ServiceDelegate::listenerShouldAcceptNewConnection(const std::shared_ptr<ipc::Connection>& connection) {
    connection->setExportedInterface(&Lotkeeper6ImporterProtocolInterface());
    std::shared_ptr<Lotkeeper6Importer> importer = Lotkeeper6Importer::initWithConnection(connection);
    // The handler holds the importer by shared pointer, which keeps it alive as long as the
    // handler exists. All calls on the connection use this same importer, so its state carries
    // over from one call to the next.
    connection->setHandler([importer](const std::string& selector, const plat::Array& args, Reply reply) {
        try {
            dispatch(*importer, selector, args, reply);
        } catch (const std::exception& e) {
            // A violated precondition ends the call with an error; what the call set up is torn down.
            plat::logf("%@ failed: %@", selector, e.what());
            // The teardown comes before the reply, so it is done by the time the caller learns of
            // the failure, and a following call does not meet the failed call's database.
            importer->discardDatabase();
            reply(failureReply(selector, QFError("LotkeeperErrorDomain", 102, e.what())));
        }
    });
    connection->setRemoteInterface(&Lotkeeper6ImporterCallbackProtocolInterface());
    // Resumed last, once the handler and both interfaces are in place, so that no call can arrive
    // on a half-configured connection.
    connection->resume();
    return true;
}
