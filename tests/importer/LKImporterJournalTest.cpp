// Import journal: entries, their text form, and the coded form as it travels over a connection.
#include <gtest/gtest.h>

#include "importer/LKImporterJournal.h"
#include "importer/LKImporterProtocol.h"
#include "platform/ipc/Message.h"

using plat::Value;

// Both keys are present even without entries, so a reader of the coded form can rely on finding
// them, while the text form leaves out the headings of empty sections.
TEST(LKImporterJournalTest, EmptyJournalCodesTwoEmptyCollectionsAndRendersNothing) {
    LKImporterJournal journal;
    EXPECT_EQ(journal.stringJournal(), "");
    EXPECT_EQ(journal.encodeForConnection(),
              (plat::Dictionary{{"listingsNotProperlyImported", plat::Dictionary{}},
                                {"disabledSchedulerEvents", plat::Array{}}}));
}

TEST(LKImporterJournalTest, TextFormListsListingsThenEvents) {
    LKImporterJournal journal;
    journal.addListingNotProperlyImported("U1", 11, std::string("Old lamp"));
    journal.addListingNotProperlyImported("U2", 3, std::nullopt);
    journal.addDisabledSchedulerEvent("E1", plat::Date(0), std::string("Weekly relist"));
    // Taken from the journal's own formatting, so the expected text does not depend on how a date
    // is written where the test runs.
    std::string date = LKImporterJournal::eventDateStringFromDate(plat::Date(0));
    EXPECT_FALSE(date.empty());
    EXPECT_EQ(journal.stringJournal(), "Listings:\n\n[running]: Old lamp\n[prepared]: ???\n\n"
                                       "Scheduler Events:\n\n[" + date + "]: Weekly relist\n\n");
}

// A title of extreme size (50 MB) is shortened in every kind of entry, so the journal stays small to send and show.
TEST(LKImporterJournalTest, TitlesOfExtremeSizeAreShortened) {
    // 50 * 1024 * 1024 is 52,428,800 characters; the unsigned factor keeps the product out of
    // signed arithmetic.
    const std::string huge(50u * 1024 * 1024, 'x');
    LKImporterJournal journal;
    journal.addListingNotProperlyImported("U1", 11, huge);
    journal.addDisabledSchedulerEvent("E1", plat::Date(0), huge);
    journal.addItemNotImported("Order", huge, "unreadable");
    std::string text = journal.stringJournal();
    // Three titles of 1024 characters, each with a three-byte ellipsis, come to 3081 bytes. The
    // headings add little, so 8 KB leaves room without letting an uncut title through.
    EXPECT_LT(text.size(), 8u * 1024);
    // The cut keeps the first 1024 characters and marks the loss with an ellipsis, which is added
    // on top of the 1024.
    const std::string shown = std::string(1024, 'x') + "\u2026";
    // One entry of each kind, since each is added by a different method and each has to shorten
    // its title.
    for (const auto& entry : {journal.listingsNotProperlyImported().at("U1"), journal.disabledSchedulerEvents().at(0),
                              journal.itemsNotImported().at(0)}) {
        EXPECT_EQ(entry["title"], plat::Value(shown));
    }
}

TEST(LKImporterJournalTest, ItemsNotImportedComeLastInTheTextAndInTheCodedFormOnlyWhenThereAreSome) {
    LKImporterJournal journal;
    journal.addListingNotProperlyImported("U1", 11, std::string("Old lamp"));
    journal.addItemNotImported("Order", std::string("12-34"), "unsupported class X");
    journal.addItemNotImported("Listing", std::nullopt, "bad value");
    EXPECT_FALSE(journal.isEmpty());
    EXPECT_EQ(journal.stringJournal(), "Listings:\n\n[running]: Old lamp\n\n"
                                       "Not Imported:\n\n[Order]: 12-34\n[Listing]: ???\n\n");
    const plat::Array expected{
        plat::Dictionary{{"kind", "Order"}, {"title", "12-34"}, {"reason", "unsupported class X"}},
        plat::Dictionary{{"kind", "Listing"}, {"title", "???"}, {"reason", "bad value"}}};
    EXPECT_EQ(journal.itemsNotImported(), expected);
    EXPECT_EQ(Value(journal.encodeForConnection())["itemsNotImported"], Value(expected));
    // A journal without such entries keeps the two keys every client reads.
    LKImporterJournal clean;
    clean.addListingNotProperlyImported("U1", 11, std::string("Old lamp"));
    // Without such entries the third key is left out altogether, not sent as an empty array.
    EXPECT_EQ(clean.encodeForConnection().size(), 2u);
}

TEST(LKImporterJournalTest, StateWords) {
    // The words belong to particular states, not to whole tens: 20 and 21 are "ended" but 29 is
    // "unknown", and 4 is "prepared" while 5 is not. Dividing by ten would get these wrong.
    const std::pair<int64_t, const char*> cases[] = {{1, "prepared"}, {4, "prepared"}, {10, "running"},
                                                     {11, "running"}, {20, "ended"},   {21, "ended"},
                                                     {0, "unknown"},  {5, "unknown"},  {29, "unknown"}};
    for (const auto& [state, word] : cases) EXPECT_EQ(LKImporterJournal::listingStateStringFromState(state), word);
}

TEST(LKImporterJournalTest, RepeatedEntriesAreKeptOnce) {
    LKImporterJournal journal;
    journal.addDisabledSchedulerEvent("E1", plat::Date(100), std::string("T"));
    journal.addDisabledSchedulerEvent("E1", plat::Date(100), std::string("T"));
    EXPECT_EQ(journal.disabledSchedulerEvents().size(), 1u);
    // Events that differ in any one text are all kept, also where joining the texts would make them alike.
    journal.addDisabledSchedulerEvent("E1", plat::Date(100), std::string("T2"));
    journal.addDisabledSchedulerEvent("E1", plat::Date(200), std::string("T"));
    journal.addDisabledSchedulerEvent("E2", plat::Date(100), std::string("T"));
    journal.addDisabledSchedulerEvent("E", plat::Date(100), std::string("T"));
    journal.addDisabledSchedulerEvent("E", plat::Date(100), std::nullopt);
    journal.addDisabledSchedulerEvent("E", plat::Date(100), std::nullopt);
    // Six remain: E1/100/T, E1/100/T2, E1/200/T, E2/100/T, E/100/T and E/100 without a title. The
    // second copy of the last one is dropped like any other repeat.
    EXPECT_EQ(journal.disabledSchedulerEvents().size(), 6u);
    // A journal decoded from its coded form still keeps a repeated event once.
    auto decoded = LKImporterJournal::decode(journal.encodeForConnection());
    ASSERT_TRUE(decoded);
    // Equal to an event that came in through decoding, so whatever recognises repeats has to know
    // the decoded entries too, not just those added by a call.
    decoded->addDisabledSchedulerEvent("E2", plat::Date(100), std::string("T"));
    EXPECT_EQ(decoded->disabledSchedulerEvents().size(), 6u);
    journal.addListingNotProperlyImported("U1", 1, std::string("A"));
    // Listings are keyed by UUID, so a second entry replaces the first: state 1 ("prepared") gives
    // way to 20 ("ended").
    journal.addListingNotProperlyImported("U1", 20, std::string("A"));
    auto listings = journal.listingsNotProperlyImported();
    ASSERT_EQ(listings.size(), 1u);
    EXPECT_EQ(Value(listings)["U1"]["state"], Value("ended"));
}

TEST(LKImporterJournalTest, TravelsInAReplyAndIsDecodedOnlyWhereAllowed) {
    // Held by a shared pointer because the message carries it as an object inside a Value.
    auto journal = std::make_shared<LKImporterJournal>();
    journal->addListingNotProperlyImported("U1", 11, std::string("Lamp"));
    journal->addDisabledSchedulerEvent("E1", plat::Date(5), std::string("Relist"));
    journal->addItemNotImported("Report", std::string("Sales"), "why");
    // The journal is the second of three reply arguments, with empty values around it, as the
    // reply of the complete import expects.
    ipc::Message m{ipc::MessageKind::Reply, 1, {}, {Value(), Value(journal), Value()}};
    auto body = ipc::encodeMessage(m);
    ASSERT_TRUE(body);
    std::string reason;
    auto back = ipc::decodeMessage(*body, &reason);
    ASSERT_TRUE(back) << reason;
    const auto* method = Lotkeeper6ImporterProtocolInterface().method(kImportCompleteDatabaseSelector);
    // Decoding the message is only the first stage. The arguments are then checked against what
    // this method's reply declares, and the journal is taken from the checked result.
    auto args = ipc::validateArguments(back->args, *method->reply, &reason);
    ASSERT_TRUE(args) << reason;
    auto decoded = (*args)[1].objectAs<LKImporterJournal>();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->listingsNotProperlyImported(), journal->listingsNotProperlyImported());
    EXPECT_EQ(decoded->disabledSchedulerEvents(), journal->disabledSchedulerEvents());
    EXPECT_EQ(decoded->itemsNotImported(), journal->itemsNotImported());
    EXPECT_EQ(decoded->stringJournal(), journal->stringJournal());

    // The journal is no argument of any call: a client cannot make the service decode one.
    const auto* item = Lotkeeper6ImporterProtocolInterface().method(kImportItemSelector);
    // The same journal that was accepted in a reply is offered as the argument of the item import
    // and must be refused there, so acceptance depends on the place and not on the class alone.
    EXPECT_FALSE(ipc::validateArguments({(*args)[1]}, item->args, &reason));
}

TEST(LKImporterJournalTest, DecodingRefusesWhatTheCodedFormDoesNotAllow) {
    // Most cases leave out top-level keys they are not about. That does not cause the refusal,
    // since the empty dictionary below decodes; each fails for what its name says.
    const std::pair<const char*, plat::Dictionary> bad[] = {
        {"listings not a dictionary", {{"listingsNotProperlyImported", plat::Array{}}}},
        {"events not an array", {{"disabledSchedulerEvents", "x"}}},
        {"entry value not a string",
         {{"listingsNotProperlyImported",
           plat::Dictionary{{"U", plat::Dictionary{{"uuid", "U"}, {"state", 3}, {"title", "t"}}}}}}},
        {"entry missing a key", {{"disabledSchedulerEvents", plat::Array{plat::Dictionary{{"uuid", "E"}}}}}},
        {"items not imported not an array", {{"itemsNotImported", plat::Dictionary{}}}},
        {"item entry without reason",
         {{"itemsNotImported", plat::Array{plat::Dictionary{{"kind", "Order"}, {"title", "t"}}}}}},
        {"unknown key", {{"listingsNotProperlyImported", plat::Dictionary{}},
                         {"disabledSchedulerEvents", plat::Array{}},
                         {"extra", 1}}},
    };
    // The case's name goes into the trace, because the failed check alone would not tell which
    // form was accepted.
    for (const auto& [name, coded] : bad) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(LKImporterJournal::decode(coded));
    }
    // Absent keys mean an empty journal, in contrast to unknown keys and values of the wrong type.
    EXPECT_TRUE(LKImporterJournal::decode({}));
}

TEST(LKImporterJournalTest, AttributedFormIsTheTextAsAnRTFDocument) {
    LKImporterJournal journal;
    // The title combines a letter outside ASCII with braces, each of which needs its own treatment
    // in RTF.
    journal.addListingNotProperlyImported("U1", 11, std::string("Öllampe {rot}"));
    journal.addItemNotImported("Order", std::string("back\\slash"), "why");
    const std::string text = journal.stringJournal();
    const plat::AttributedString attributed = journal.attributedStringJournal();
    EXPECT_EQ(attributed.string(), text);
    const plat::Data rtf = attributed.toRTF();
    const std::string document(rtf.begin(), rtf.end());
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(document.rfind("{\\rtf1", 0), 0u) << document;
    // Braces and backslashes of titles are escaped, not taken as RTF groups and control words.
    EXPECT_NE(document.find("\\{rot\\}"), std::string::npos) << document;
    // In the document itself the backslash is doubled; the other two in the literal are C++
    // escapes.
    EXPECT_NE(document.find("back\\\\slash"), std::string::npos) << document;
    auto back = plat::AttributedString::fromRTF(rtf);
    ASSERT_TRUE(back);
    // Reading the document back must undo all escapes, including the one for the "Ö".
    EXPECT_EQ(back->string(), text);
}
