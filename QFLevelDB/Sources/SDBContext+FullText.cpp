// Full-text metadata of record classes, the re-indexing of classes whose full-text declarations changed, and
// searches that turn the indexer's source identifiers into records. The indexing of changed texts goes through
// fullTextIndexer() from the change handler.
#include "QFLevelDB/Sources/ClassInfo.h"
#include "QFLevelDB/Sources/ClassRegistry.h"
#include "QFLevelDB/Sources/SDBContext.h"
#include "QFLevelDB/Sources/SDBFullTextIndexer.h"
#include "QFLevelDB/Sources/SDBObject.h"
#include "QFLevelDB/Sources/SDBPredicate.h"
#include "QFLevelDB/Sources/SDBPredicateStringFolding.h"
#include "QFLevelDB/Sources/SDBProxy.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemLog.h"

namespace {

// Changes only the bytes A to Z, so the length stays the same and the bytes of multi-byte UTF-8
// characters are left alone.
std::string lowerASCII(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------- metadata

std::string SDBContext::indexedFTPropertyNamesPrefixForClass(const sdb::ClassInfo& classInfo) {
    // One entry is kept per property: class "Note" with property "title" gives
    // "/metadata/Note/indexedkeys/title". The slash after the class name keeps the entries of a
    // class "NoteBook" out of an enumeration for "Note".
    return "/metadata/" + classInfo.name() + "/indexedkeys/";
}

// Copies the keys out of the enumeration, so callers can delete or rewrite the entries once it has
// ended. Without an indexer the set is empty.
std::set<std::string> SDBContext::ftStorageKeysForIndexedPropertyNamesForClass(const sdb::ClassInfo& classInfo) {
    std::set<std::string> keys;
    if (!fullTextIndexer_) return keys;
    fullTextIndexer_->enumerateDatabaseEntriesWithStartKey(
        indexedFTPropertyNamesPrefixForClass(classInfo),
        [&](std::string_view key, std::string_view, bool*) { keys.emplace(key); });
    return keys;
}

std::set<std::string> SDBContext::savedFTIndexedPropertyNamesForClass(const sdb::ClassInfo& classInfo) {
    std::set<std::string> names;
    for (const std::string& key : ftStorageKeysForIndexedPropertyNamesForClass(classInfo)) {
        // The property name is what follows the last slash: "/metadata/Note/indexedkeys/title"
        // gives "title".
        names.insert(key.substr(key.rfind('/') + 1));
    }
    return names;
}

// False both when nothing was saved and when there is no indexer, since the saved set is empty
// either way.
bool SDBContext::hasFTMetadataForClass(const sdb::ClassInfo& classInfo) {
    return !savedFTIndexedPropertyNamesForClass(classInfo).empty();
}

// Compares the saved names with the declared ones as sets. Without an indexer nothing counts as
// saved, so only a class that declares no full-text properties is current.
bool SDBContext::ftMetadataIsCurrentForClass(const sdb::ClassInfo& classInfo) {
    const auto& declared = classInfo.propertyNamesForFulltextSearch();
    const std::set<std::string> saved = savedFTIndexedPropertyNamesForClass(classInfo);
    // With equal sizes, finding each saved name among the declared ones proves the sets equal.
    // Without this check, saved {title} would pass against declared {title, body}.
    if (saved.size() != declared.size()) return false;
    for (const std::string& name : saved) {
        if (!declared.contains(name)) return false;
    }
    return true;
}

// Removes the name entries only. The indexed texts stay, and taking them out is the work of
// updateFTIndexesIfMetadataChanged().
void SDBContext::deleteFTMetadataForClass(const sdb::ClassInfo& classInfo) {
    if (!fullTextIndexer_) return;
    for (const std::string& key : ftStorageKeysForIndexedPropertyNamesForClass(classInfo)) {
        fullTextIndexer_->deleteKey(key);
    }
}

// Adds entries without removing old ones, so a caller replacing a saved set must run
// deleteFTMetadataForClass() first. Returns false only when there is no indexer.
bool SDBContext::saveFTIndexedPropertyNamesForClass(const sdb::ClassInfo& classInfo) {
    if (!fullTextIndexer_) return false;
    const std::string prefix = indexedFTPropertyNamesPrefixForClass(classInfo);
    for (const std::string& name : classInfo.propertyNamesForFulltextSearch()) {
        // The name is carried by the key; the methods that read these entries here ignore the
        // value.
        fullTextIndexer_->writeKey(prefix + name, "1");
    }
    // Lets saveFTMetadataForClass() return early for this class without reading the index database
    // again.
    classesWithCheckedFulltextMetadata_.insert(classInfo.name());
    return true;
}

// Deletes before it saves. If the saved names were {title, body} and only title is still declared,
// saving alone would leave body behind and the class would never compare as current. No texts are
// indexed here, so a caller that needs them re-indexed must do that before this call.
void SDBContext::updateFTMetadataForClass(const sdb::ClassInfo& classInfo) {
    if (ftMetadataIsCurrentForClass(classInfo)) return;
    plat::logf("updating fts metadata for class: %@", classInfo.name());
    deleteFTMetadataForClass(classInfo);
    saveFTIndexedPropertyNamesForClass(classInfo);
}

// Records the names for a class that has none saved yet.
void SDBContext::saveFTMetadataForClass(const sdb::ClassInfo& classInfo) {
    if (!fullTextIndexer_ || classesWithCheckedFulltextMetadata_.contains(classInfo.name())) return;
    if (classInfo.propertyNamesForFulltextSearch().empty()) return;
    // A class with saved names is left as it is, even when they differ from the declared ones.
    // Overwriting them here would hide the difference that updateFTIndexesIfMetadataChanged()
    // needs to find which texts to add and remove.
    if (hasFTMetadataForClass(classInfo)) return;
    updateFTMetadataForClass(classInfo);
}

// Stops at the first known class whose saved names differ. Names without a registered class are
// passed over, as there is no declaration to compare with.
bool SDBContext::ftIndexMetadataDidChanged() {
    for (const std::string& name : knownClasses_) {
        const sdb::ClassInfo* info = sdb::ClassRegistry::shared().classInfoNamed(name);
        if (info && !ftMetadataIsCurrentForClass(*info)) return true;
    }
    return false;
}

// Reads the class names from the saved keys instead of from knownClasses_, so it also finds
// classes that are no longer registered. The set merges the several entries of one class.
std::set<std::string> SDBContext::ftClassNamesWithSavedMetadata() {
    std::set<std::string> names;
    if (!fullTextIndexer_) return names;
    fullTextIndexer_->enumerateDatabaseEntriesWithStartKey(
        "/metadata/", [&](std::string_view key, std::string_view, bool*) {
            std::string_view rest = key.substr(std::string_view("/metadata/").size());
            const size_t slash = rest.find('/');
            // For "/metadata/Note/indexedkeys/title" the rest is "Note/indexedkeys/title" and the
            // name is "Note". A key with no further slash, or with an empty class name, is
            // skipped.
            if (slash != std::string_view::npos && slash > 0) names.emplace(rest.substr(0, slash));
        });
    return names;
}

// Brings the index in line with the declared properties, class by class, touching only the
// properties that were added or removed. The two notifications are posted as a pair around the
// work, and neither is posted when nothing changed.
void SDBContext::updateFTIndexesIfMetadataChanged() {
    if (!fullTextIndexer_ || !ftIndexMetadataDidChanged()) return;
    auto& center = plat::NotificationCenter::defaultCenter();
    center.post(kSDBFullTextIndexerMetadataUpdateStartedNotification, this);
    for (const std::string& name : knownClasses_) {
        const sdb::ClassInfo* info = sdb::ClassRegistry::shared().classInfoNamed(name);
        if (!info || ftMetadataIsCurrentForClass(*info)) continue;
        // Must be read before the metadata is updated below, which replaces it. With saved {title,
        // body} and declared {title, tags}, added becomes {tags} and removed becomes {body}, while
        // the texts of title stay untouched.
        const std::set<std::string> saved = savedFTIndexedPropertyNamesForClass(*info);
        const auto& current = info->propertyNamesForFulltextSearch();
        std::vector<std::string> added;
        std::vector<std::string> removed;
        for (const std::string& p : current) {
            if (!saved.contains(p)) added.push_back(p);
        }
        for (const std::string& p : saved) {
            if (!current.contains(p)) removed.push_back(p);
        }
        for (const auto& proxy : allObjectsOfClass(*info)) {
            const std::string& storageKey = proxy->storageKey();
            // The record is fetched only when there are values to read; removal needs nothing but
            // the storage key.
            if (!added.empty()) {
                if (auto record = proxy->targetObject()) {
                    for (const std::string& p : added) {
                        // Only texts are indexed, as the change handler does.
                        const plat::Value value = record->valueForKeyPath(p);
                        // The source identifier is the storage key, a slash and the property name.
                        // The removal below and the search code build or split the same form, so
                        // they must change together.
                        if (value.isString()) fullTextIndexer_->indexString(*value.string(), storageKey + "/" + p);
                    }
                }
            }
            for (const std::string& p : removed) {
                fullTextIndexer_->removeIndexedStringForSourceIndentifier(storageKey + "/" + p);
            }
            // Lets go of the target before the next proxy is handled, as targetObject() may have
            // been called for it.
            proxy->releaseTarget();
        }
        // Comes last for each class: if the work stops earlier, the saved names still differ and
        // the next call takes up the class again.
        updateFTMetadataForClass(*info);
    }
    center.post(kSDBFullTextIndexerMetadataUpdateFinishedNotification, this);
}

// ---------------------------------------------------------------------------------------------------- search

std::vector<std::string> SDBContext::filterFoundSourceIDs(const std::vector<std::string>& sourceIDs,
                                                          const sdb::ClassInfo* classInfo, std::string_view key) {
    // Identifiers look like "/obj/Note/u1/title". The closing slash keeps "NoteBook" records out
    // of a search in "Note", and the slash before the key keeps "subtitle" out of a search in
    // "title". A null class or an empty key leaves that side unfiltered.
    const std::string classPrefix = classInfo ? "/obj/" + classInfo->name() + "/" : std::string();
    const std::string keySuffix = key.empty() ? std::string() : "/" + std::string(key);
    std::vector<std::string> kept;
    for (const std::string& id : sourceIDs) {
        if (!classPrefix.empty() && !id.starts_with(classPrefix)) continue;
        if (!keySuffix.empty() && !id.ends_with(keySuffix)) continue;
        kept.push_back(id);
    }
    return kept;
}

// Groups hits by record, in the order in which the records first appear. The hits
// "/obj/Note/u1/title" and "/obj/Note/u1/body" give one proxy with the key paths {title, body}.
// The lists objects and keyPaths run in parallel, so index i must mean the same record in both.
SDBContext::FullTextResult SDBContext::createLevelDBObjectsFromSourceIdentifierList(
    const std::vector<std::string>& sourceIDs) {
    FullTextResult result;
    std::unordered_map<std::string, size_t> position;
    for (const std::string& id : sourceIDs) {
        const size_t slash = id.rfind('/');
        // An identifier with no slash, or with only a leading one, has no storage key in front of
        // the property.
        if (slash == std::string::npos || slash == 0) continue;
        const std::string storageKey = id.substr(0, slash);
        std::string property = id.substr(slash + 1);
        auto it = position.find(storageKey);
        if (it != position.end()) {
            result.keyPaths[it->second].push_back(std::move(property));
            continue;
        }
        auto proxy = proxyObjectForStorageKey(storageKey, false);
        // A record without a proxy adds to neither list, which keeps the two aligned.
        if (!proxy) continue;
        // The size before the push is the index the new proxy is about to get.
        position.emplace(storageKey, result.objects.size());
        result.objects.push_back(std::move(proxy));
        result.keyPaths.push_back({std::move(property)});
    }
    return result;
}

// Narrows index hits by looking at the stored text itself. The result keeps the pairing of objects
// with their key paths.
SDBContext::FullTextResult SDBContext::filterResults(const FullTextResult& results, const std::string& query,
                                                     int64_t searchType) {
    // For search type 0, a query of fewer than two tokens and without a space is returned
    // unfiltered. A query such as "red car" goes on, since its words may have been found apart
    // from each other.
    if (searchType == 0 && SDBFullTextIndexer::numberOfTokensInSearchString(query) < 2 &&
        query.find(' ') == std::string::npos) {
        return results;
    }
    FullTextResult kept;
    const std::string lowerQuery = lowerASCII(query);
    const std::string foldedQuery = sdb::foldedString(query, SDBCaseInsensitivePredicateOption);
    for (size_t i = 0; i < results.objects.size(); ++i) {
        // front() needs at least one key path per object, which
        // createLevelDBObjectsFromSourceIdentifierList() provides.
        const plat::Value value = results.objects[i]->valueForKeyWithoutLoadingObject(results.keyPaths[i].front());
        if (!value.isString()) continue;
        bool keep = false;
        switch (searchType) {
            case 0:
                // Both sides are folded with the same option, and the query must occur as one
                // unbroken piece: "red car" matches "A Red Car" but not "car, red".
                keep = sdb::foldedString(*value.string(), SDBCaseInsensitivePredicateOption).find(foldedQuery) !=
                       std::string::npos;
                break;
            case 1:
                // The start of the whole text is tested, not the start of each word: "app" matches
                // "Apple pie" but not "green apple". Type 2 does the same at the end. Both ignore
                // case for ASCII letters only.
                keep = lowerASCII(*value.string()).starts_with(lowerQuery);
                break;
            case 2:
                keep = lowerASCII(*value.string()).ends_with(lowerQuery);
                break;
            // Other search types keep nothing, so the filtered result is empty.
            default:
                break;
        }
        if (keep) {
            kept.objects.push_back(results.objects[i]);
            kept.keyPaths.push_back(results.keyPaths[i]);
        }
    }
    return kept;
}

// Answers directly with the records. The identifiers are filtered before any proxy is made, so
// hits in other classes or properties cost none.
std::vector<std::shared_ptr<SDBProxy>> SDBContext::searchForString(const std::string& query,
                                                                   const sdb::ClassInfo* classInfo,
                                                                   std::string_view key, int64_t searchType,
                                                                   bool requireExactMatch, int64_t matchType) {
    if (query.empty() || !fullTextIndexer_) return {};
    std::vector<std::string> ids = fullTextIndexer_->searchForString(query, searchType, matchType);
    FullTextResult result = createLevelDBObjectsFromSourceIdentifierList(filterFoundSourceIDs(ids, classInfo, key));
    if (requireExactMatch) result = filterResults(result, query, searchType);
    return std::move(result.objects);
}

std::shared_ptr<SDBFullTextIndexerProgress> SDBContext::searchForString(const std::string& query,
                                                                        const sdb::ClassInfo* classInfo,
                                                                        std::string_view key, int64_t searchType,
                                                                        int64_t matchType, bool requireExactMatch,
                                                                        FullTextResultBlock resultBlock) {
    // In these cases the block is not called, and null tells the caller that no search was
    // started.
    if (query.empty() || !fullTextIndexer_ || !resultBlock) return nullptr;
    // The indexer answers on the main run loop; the records are made there, from whatever the context is then.
    std::weak_ptr<SDBContext> weakContext = weak_from_this();
    // The key is copied into a string because the caller's view may be gone when the answer comes.
    // The class info is captured as a plain pointer and must still exist then. The weak reference
    // keeps a pending search from holding the context alive.
    return fullTextIndexer_->searchForString(
        query, searchType, matchType,
        [weakContext, classInfo, key = std::string(key), searchType, requireExactMatch,
         block = std::move(resultBlock)](const std::vector<std::string>& ids, const std::string& found) {
            FullTextResult result;
            auto context = weakContext.lock();
            // If the context is gone or its database closed, the block still runs, with empty
            // lists, so the caller gets an answer.
            if (context && !context->databaseClosed()) {
                result = context->createLevelDBObjectsFromSourceIdentifierList(
                    filterFoundSourceIDs(ids, classInfo, key));
                // Filters by the string the indexer hands back with its answer, which is also the
                // one passed to the block.
                if (requireExactMatch) result = context->filterResults(result, found, searchType);
            }
            block(result.objects, result.keyPaths, found);
        });
}

// Same search with the match type fixed to kAnyToken.
std::shared_ptr<SDBFullTextIndexerProgress> SDBContext::searchForString(const std::string& query,
                                                                        const sdb::ClassInfo* classInfo,
                                                                        std::string_view key, int64_t searchType,
                                                                        bool requireExactMatch,
                                                                        FullTextResultBlock resultBlock) {
    return searchForString(query, classInfo, key, searchType, SDBFullTextIndexer::kAnyToken, requireExactMatch,
                           std::move(resultBlock));
}

// Searches all classes and properties, as a null class and an empty key switch both filters off.
// The progress object is dropped, so the caller has no handle on the search.
void SDBContext::searchForString(const std::string& query, int64_t searchType, int64_t matchType,
                                 bool requireExactMatch, FullTextResultBlock resultBlock) {
    searchForString(query, nullptr, {}, searchType, matchType, requireExactMatch, std::move(resultBlock));
}

// As above, but without the check against the stored texts.
void SDBContext::searchForString(const std::string& query, int64_t searchType, int64_t matchType,
                                 FullTextResultBlock resultBlock) {
    searchForString(query, nullptr, {}, searchType, matchType, false, std::move(resultBlock));
}
