// What differs between the walks of the old trees of reports and of scheduler events into their sections of the
// new store; the walk itself is one (Lotkeeper6Importer::importOldTreeGroup).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "importer/Lotkeeper6Importer.h"
#include "model/organisation/LKSectionDataController.h"

struct Lotkeeper6Importer::OldTreeWalk {
    /// The section the tree is rebuilt in; it files folders and members.
    LKSectionDataController& section;
    /// Where the members of the old folder with identifier "Trash" go: into the section's trash (scheduler
    /// events, whose section may file into its trash), or into an ordinary folder like any other (reports).
    bool oldTrashIntoSectionTrash;
    /// What a member is, for the journal when it cannot be carried over ("Report", "Scheduler Event").
    std::string kind;
    /// The tree's name in the log line of a member of an unknown kind ("reports", "scheduler").
    std::string treeName;
    /// Whether an old member is of the kind the walk converts.
    std::function<bool(const plat::Value& member)> isMember;
    /// The member's title for the journal.
    std::function<std::optional<std::string>(const plat::Value& member)> titleOf;
    /// The member's new record, saved; the walk files it and saves it again.
    std::function<std::shared_ptr<SDBObject>(const plat::Value& member)> convert;
};
