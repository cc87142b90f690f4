// XML documents: XPath lookups, malformed input, and entities that must not reach the file system.
#include "QFKit/QFXMLNode.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/TempDir.h"

TEST(QFXMLNodeTest, FirstNodeForXPath) {
    auto doc = QFXMLNode::documentWithXMLString(
        "<properties><property key=\"title\" type=\"string\">Title</property>"
        "<property key=\"price\" type=\"number\">Price &amp; more</property></properties>");
    ASSERT_TRUE(doc);
    // The condition skips the first property, so this also shows that the result is not simply the
    // first element of that name.
    auto price = doc->firstNodeForXPath("//property[@type='number']");
    ASSERT_TRUE(price);
    EXPECT_EQ(price->name(), "property");
    EXPECT_EQ(price->attributeForName("key"), "price");
    EXPECT_FALSE(price->attributeForName("missing"));
    EXPECT_EQ(price->stringValue(), "Price & more");
    EXPECT_FALSE(doc->firstNodeForXPath("//nothing"));
    auto root = doc->firstNodeForXPath("/properties");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->children().size(), 2u);
    // XPath counts from 1, so this is the "title" entry.
    EXPECT_EQ(root->firstNodeForXPath("property[1]")->attributeForName("key"), "title");  // relative to the node

    QFError error;
    // A bad expression gives no node, just like a search without a match; the error tells them
    // apart.
    EXPECT_FALSE(doc->firstNodeForXPath("//[", &error));
    EXPECT_TRUE(error.isSet());
}

TEST(QFXMLNodeTest, MalformedDocumentsAndExternalEntitiesAreRefused) {
    // In order: no content, an element left open, mismatched tags, and text without a root
    // element.
    for (const char* bad : {"", "<a>", "<a></b>", "plain text"}) {
        SCOPED_TRACE(bad);
        QFError error;
        EXPECT_FALSE(QFXMLNode::documentWithXMLString(bad, &error));
        EXPECT_EQ(error.domain, "NSXMLParserErrorDomain");
    }
    lktest::TempDir dir;
    std::ofstream(dir.file("secret")) << "SECRET";
    // Expanding `&x;` would place the file's content inside `a`.
    std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + dir.file("secret") +
                      "\">]><a>&x;</a>";
    auto doc = QFXMLNode::documentWithXMLString(xml);
    // Refusing the document and parsing it without the file's content both pass.
    if (doc) {
        EXPECT_EQ(doc->stringValue().find("SECRET"), std::string::npos);
    }
}
