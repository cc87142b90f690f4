// XML on libxml2.
#include "QFKit/QFXMLNode.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include "platform/PropertyList.h"

namespace {

// Parses XML into a libxml2 tree and hands out light node handles that share ownership of it. Text
// or file bytes become a document node, from which children and XPath queries produce further
// nodes, each holding the same shared_ptr, so the tree is freed with the last handle. Strings that
// libxml2 allocates pass through this helper, which copies and then frees them, so it must not be
// given text still owned by the tree.
std::string fromXmlChar(xmlChar* text) {
    if (!text) return {};
    std::string s(reinterpret_cast<const char*>(text));
    xmlFree(text);
    return s;
}

void ignoreErrors(void*, const char*, ...) {}

}  // namespace

std::optional<QFXMLNode> QFXMLNode::documentWithXMLString(std::string_view xml, QFError* error) {
    // The limit also keeps the size within int, which xmlReadMemory takes.
    if (xml.size() > kMaxDocumentBytes) {
        QFSetError(error, QFError("NSXMLParserErrorDomain", 1, "The XML document is too large."));
        return std::nullopt;
    }
    // Replaces libxml2's default handler, which prints to stderr; XPath errors would otherwise end
    // up there.
    xmlSetGenericErrorFunc(nullptr, ignoreErrors);
    // NONET: no network; without NOENT and DTDLOAD no external entity is loaded or substituted.
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) {
        const xmlError* last = xmlGetLastError();
        QFSetError(error, QFError("NSXMLParserErrorDomain", last ? last->code : 1,
                                  last && last->message ? std::string(last->message) : "The XML is not well-formed."));
        return std::nullopt;
    }
    std::shared_ptr<_xmlDoc> owner(doc, xmlFreeDoc);
    // libxml2 lays out xmlDoc and xmlNode with the same leading fields (type, name, children and
    // so on), so the document can be handled as a node as long as only those are used.
    return QFXMLNode(owner, reinterpret_cast<xmlNodePtr>(doc));
}

std::optional<QFXMLNode> QFXMLNode::documentWithContentsOfFile(const std::string& path, QFError* error) {
    auto bytes = plat::readFile(path, kMaxDocumentBytes, error);
    if (!bytes) return std::nullopt;
    return documentWithXMLString(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), error);
}

std::string QFXMLNode::name() const {
    if (node_->type == XML_DOCUMENT_NODE || !node_->name) return {};
    return reinterpret_cast<const char*>(node_->name);
}

std::string QFXMLNode::stringValue() const { return fromXmlChar(xmlNodeGetContent(node_)); }

std::optional<std::string> QFXMLNode::attributeForName(const std::string& name) const {
    if (node_->type != XML_ELEMENT_NODE) return std::nullopt;
    xmlChar* value = xmlGetProp(node_, reinterpret_cast<const xmlChar*>(name.c_str()));
    // Tested here because fromXmlChar turns null into an empty string, which would make a missing
    // attribute look like an empty one.
    if (!value) return std::nullopt;
    return fromXmlChar(value);
}

std::vector<QFXMLNode> QFXMLNode::children() const {
    std::vector<QFXMLNode> out;
    for (xmlNodePtr c = node_->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) out.push_back(QFXMLNode(doc_, c));
    return out;
}

std::optional<std::vector<QFXMLNode>> QFXMLNode::nodesForXPath(const std::string& xpath, QFError* error) const {
    std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> context(xmlXPathNewContext(doc_.get()),
                                                                             xmlXPathFreeContext);
    if (!context) return std::nullopt;
    // Relative expressions start at this node; those beginning with "/" still start at the
    // document.
    context->node = node_;
    std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> result(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), context.get()), xmlXPathFreeObject);
    if (!result) {
        QFSetError(error, QFError("NSXMLParserErrorDomain", 2, "Invalid XPath expression: " + xpath));
        return std::nullopt;
    }
    std::vector<QFXMLNode> nodes;
    // An expression such as "count(//a)" evaluates to a number and gives an empty list, not nil.
    // libxml2 may also leave nodesetval null for an empty set.
    if (result->type == XPATH_NODESET && result->nodesetval)
        for (int i = 0; i < result->nodesetval->nodeNr; ++i) nodes.push_back(QFXMLNode(doc_, result->nodesetval->nodeTab[i]));
    return nodes;
}

std::optional<QFXMLNode> QFXMLNode::firstNodeForXPath(const std::string& xpath, QFError* error) const {
    auto nodes = nodesForXPath(xpath, error);
    // No match and a failed query both give nil; just the latter sets the error.
    if (!nodes || nodes->empty()) return std::nullopt;
    return nodes->front();
}
