// QFXMLNode: a read-only XML tree (a document or a node inside one) with XPath queries, on libxml2. Parsing never
// touches the network and never loads or expands external entities.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/QFError.h"

struct _xmlDoc;
struct _xmlNode;

/// A node keeps its document alive. Copies are cheap; a document may be read from several threads only when no
/// one queries it at the same time.
class QFXMLNode {
public:
    /// Largest document parsed.
    static constexpr size_t kMaxDocumentBytes = 64u * 1024 * 1024;

    /// The document node of the text; nil with an error (NSXMLParserErrorDomain) when it is not well-formed XML.
    static std::optional<QFXMLNode> documentWithXMLString(std::string_view xml, QFError* error = nullptr);
    static std::optional<QFXMLNode> documentWithContentsOfFile(const std::string& path, QFError* error = nullptr);

    /// The element's or attribute's name; empty for the document.
    std::string name() const;
    /// The text content of the node and everything below it.
    std::string stringValue() const;
    /// The attribute's value; nil when the element has none of that name.
    std::optional<std::string> attributeForName(const std::string& name) const;
    /// The element children in document order.
    std::vector<QFXMLNode> children() const;

    /// The nodes the XPath expression selects from this node, in document order; nil with an error for an
    /// expression that does not compile or evaluate. nodesForXPath:error:
    std::optional<std::vector<QFXMLNode>> nodesForXPath(const std::string& xpath, QFError* error = nullptr) const;
    /// The first of them; nil when there is none or the query fails (the error is passed out then).
    /// firstNodeForXPath:error:
    std::optional<QFXMLNode> firstNodeForXPath(const std::string& xpath, QFError* error = nullptr) const;

private:
    QFXMLNode(std::shared_ptr<_xmlDoc> doc, _xmlNode* node) : doc_(std::move(doc)), node_(node) {}
    std::shared_ptr<_xmlDoc> doc_;
    _xmlNode* node_;
};
