// The XML the printer side reads: the request element of a SOAP request with the attributes the
// response builders need, the layout options of a vCard document, and the references of an
// XHTML-print document. Parsed with pugixml: no document type is read, no entity but the five
// predefined ones and character references is expanded, nothing is fetched.
#pragma once

#include "printing/bpp_text.h"
#include "win32/types.h"

#include <string>
#include <string_view>
#include <vector>

// Results of the readers below.
inline constexpr DWORD kBppXmlOk = 0;
inline constexpr DWORD kBppXmlNone = 1;          // the text does not load, or nothing was found
inline constexpr DWORD kBppXmlMissing = 13;      // no header end, or an element asked for is missing
inline constexpr DWORD kBppXmlWrongAction = 123; // the request element is not the action's

// The attributes of a SOAP request (header lines, an empty line, then the envelope) whose
// request element (the first child of the Body) has a name containing `action`:
//  - jobId (when not null): the JobId child, an unsigned decimal number;
//  - names (when container is not null): the texts of the `element` children of the container
//    child; an empty container gives an empty list.
// Element names are compared ignoring case and any namespace prefix.
DWORD BppSoapAttributes(std::string_view request, std::string_view action, DWORD* jobId,
                        const char* container, const char* element, BppNameList* names);
// Every child of the request element as a name and its text.
DWORD BppSoapPairs(std::string_view request, std::string_view action, BppPairList* pairs);

// The vCard layout a Description header asks for: <CardsPerPage> (a signed number) and
// <CardLayout> business-card (0) or phone-book (1). Values it does not name, or a text that does
// not load, leave the outputs as they are.
void BppReadLayoutOptions(std::string_view description, LONG* cardsPerPage, DWORD* cardLayout);

// True when the reference has no scheme, user, password, host, port or query: it names an object
// relative to the document.
bool BppIsRelativeReference(std::string_view reference);

// The relative references (img src, body background) of an XHTML file, UTF-8 or UTF-16 with a
// byte-order mark: kBppXmlOk with at least one, kBppXmlNone with none, else an error.
DWORD BppCollectRelativeReferences(const std::string& path, std::vector<std::string>* refs);
