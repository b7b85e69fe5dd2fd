#include "printing/bpp_ref_client.h"

bool BppStartReferencedObjects(const BYTE*, const std::string&, const std::string&,
                               std::vector<std::string>, const BppPrintTicket*) {
    return false;
}
