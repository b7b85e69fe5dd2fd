#include "printing/bpp_xml.h"

#include "printing/bpp_files.h"

#include <pugixml.hpp>

#include <cctype>

namespace {

// Plain elements, text and CDATA only: a document type, processing instructions and comments
// are skipped unread.
constexpr unsigned kParseFlags = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol;

std::string_view LocalName(const pugi::xml_node& n) {
    std::string_view name = n.name();
    const size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node ChildNamed(const pugi::xml_node& parent, std::string_view name) {
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && BppEqualNoCase(LocalName(c), name))
            return c;
    return {};
}

pugi::xml_node FirstElement(const pugi::xml_node& parent) {
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element)
            return c;
    return {};
}

// The request element of a SOAP request: the envelope after the header lines, its Body (first
// child) and the Body's first child, whose name must contain the action.
DWORD FindRequest(std::string_view request, std::string_view action, pugi::xml_document* doc,
                  pugi::xml_node* element) {
    size_t pos = 0;
    size_t bodyStart = std::string_view::npos;
    while (pos < request.size()) {
        size_t lf = request.find('\n', pos);
        if (lf == std::string_view::npos)
            break;
        std::string_view line = request.substr(pos, lf - pos);
        if (line.empty() || line == "\r") {
            bodyStart = lf + 1;
            break;
        }
        pos = lf + 1;
    }
    if (bodyStart == std::string_view::npos)
        return kBppXmlMissing;
    std::string_view body = request.substr(bodyStart);
    const size_t nul = body.find('\0');
    if (nul != std::string_view::npos)
        body = body.substr(0, nul);
    if (!doc->load_buffer(body.data(), body.size(), kParseFlags, pugi::encoding_utf8))
        return kBppXmlNone;
    pugi::xml_node bodyNode = FirstElement(doc->document_element());
    pugi::xml_node req = bodyNode ? FirstElement(bodyNode) : pugi::xml_node{};
    if (!req || std::string_view(req.name()).find(action) == std::string_view::npos)
        return kBppXmlWrongAction;
    *element = req;
    return kBppXmlOk;
}

}  // namespace

DWORD BppSoapAttributes(std::string_view request, std::string_view action, DWORD* jobId,
                        const char* container, const char* element, BppNameList* names) {
    pugi::xml_document doc;
    pugi::xml_node req;
    if (DWORD err = FindRequest(request, action, &doc, &req))
        return err;
    if (jobId) {
        pugi::xml_node id = ChildNamed(req, "JobId");
        if (!id)
            return kBppXmlMissing;
        auto value = BppParseUnsigned(id.child_value());
        if (!value)
            return kBppXmlMissing;
        *jobId = *value;
    }
    if (container) {
        pugi::xml_node list = ChildNamed(req, container);
        if (!list)
            return kBppXmlMissing;
        for (pugi::xml_node c = list.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_element && BppEqualNoCase(LocalName(c), element))
                names->emplace_back(c.child_value());
    }
    return kBppXmlOk;
}

DWORD BppSoapPairs(std::string_view request, std::string_view action, BppPairList* pairs) {
    pugi::xml_document doc;
    pugi::xml_node req;
    if (DWORD err = FindRequest(request, action, &doc, &req))
        return err;
    for (pugi::xml_node c = req.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element)
            pairs->emplace_back(std::string(LocalName(c)), c.child_value());
    return kBppXmlOk;
}

void BppReadLayoutOptions(std::string_view description, LONG* cardsPerPage, DWORD* cardLayout) {
    std::string text = "<root>";
    text.append(description.substr(0, description.find('\0')));
    text += "</root>";
    pugi::xml_document doc;
    if (!doc.load_buffer(text.data(), text.size(), kParseFlags, pugi::encoding_utf8))
        return;
    for (pugi::xml_node c = doc.document_element().first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element)
            continue;
        if (BppEqualNoCase(c.name(), "CardsPerPage")) {
            if (auto n = BppParseSigned(c.child_value()))
                *cardsPerPage = *n;
        } else if (BppEqualNoCase(c.name(), "CardLayout")) {
            if (BppEqualNoCase(c.child_value(), "business-card"))
                *cardLayout = 0;
            else if (BppEqualNoCase(c.child_value(), "phone-book"))
                *cardLayout = 1;
        }
    }
}

bool BppIsRelativeReference(std::string_view ref) {
    // scheme: letters, digits, "+", "-", "." after a letter, up to a ":" before any "/", "?"
    // or "#".
    const size_t colon = ref.find(':');
    const size_t stop = ref.find_first_of("/?#");
    if (colon != std::string_view::npos && colon > 0 && (stop == std::string_view::npos || colon < stop) &&
        std::isalpha(static_cast<unsigned char>(ref[0]))) {
        bool scheme = true;
        for (size_t i = 1; i < colon; ++i) {
            const unsigned char c = static_cast<unsigned char>(ref[i]);
            if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
                scheme = false;
        }
        if (scheme)
            return false;
    }
    // An authority ("//user:password@host:port") names another host, even without a scheme.
    if (ref.substr(0, 2) == "//")
        return false;
    // A query asks the sender for something other than a stored object.
    const size_t query = ref.find('?');
    if (query != std::string_view::npos && query + 1 < ref.find('#', query))
        return false;
    return true;
}

DWORD BppCollectRelativeReferences(const std::string& path, std::vector<std::string>* refs) {
    refs->clear();
    std::string data;
    if (DWORD err = BppReadFile(path, &data))
        return err;
    const bool utf16 = data.size() >= 2 && ((static_cast<unsigned char>(data[0]) == 0xFF &&
                                             static_cast<unsigned char>(data[1]) == 0xFE) ||
                                            (static_cast<unsigned char>(data[0]) == 0xFE &&
                                             static_cast<unsigned char>(data[1]) == 0xFF));
    // The shortest text that can hold an element with a reference.
    if (data.size() < (utf16 ? 2 + 2 * 27 : 27))
        return kBppXmlMissing;
    pugi::xml_document doc;
    if (!doc.load_buffer(data.data(), data.size(), kParseFlags, pugi::encoding_auto))
        return kBppXmlNone;
    struct Walker : pugi::xml_tree_walker {
        std::vector<std::string>* refs;
        bool for_each(pugi::xml_node& n) override {
            if (n.type() != pugi::node_element)
                return true;
            const char* attr = nullptr;
            if (std::string_view(n.name()) == "img")
                attr = "src";
            else if (std::string_view(n.name()) == "body")
                attr = "background";
            if (attr) {
                pugi::xml_attribute a = n.attribute(attr);
                if (a && BppIsRelativeReference(a.value()))
                    refs->emplace_back(a.value());
            }
            return true;
        }
    } walker;
    walker.refs = refs;
    doc.traverse(walker);
    return refs->empty() ? kBppXmlNone : kBppXmlOk;
}
