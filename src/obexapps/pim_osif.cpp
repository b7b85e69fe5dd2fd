#include "obexapps/pim_osif.h"

namespace {

template <typename Function>
void Bind(HMODULE library, const char* name, Function& slot) {
    slot = reinterpret_cast<Function>(GetProcAddress(library, name));
}

OsifFunctions LoadFunctions(HMODULE library) {
    OsifFunctions f{};
    Bind(library, "OSIF_Open", f.Open);
    Bind(library, "OSIF_OpenX", f.OpenX);
    Bind(library, "OSIF_Close", f.Close);
    Bind(library, "OSIF_CL_Open", f.CL_Open);
    Bind(library, "OSIF_CL_Close", f.CL_Close);
    Bind(library, "OSIF_CL_GetCurrentAnchor", f.CL_GetCurrentAnchor);
    Bind(library, "OSIF_CL_GetDatabaseId", f.CL_GetDatabaseId);
    Bind(library, "OSIF_CL_GetFirstEntry", f.CL_GetFirstEntry);
    Bind(library, "OSIF_CL_GetNextEntry", f.CL_GetNextEntry);
    Bind(library, "OSIF_GetFirstId", f.GetFirstId);
    Bind(library, "OSIF_GetNextId", f.GetNextId);
    Bind(library, "OSIF_GetObjectCount", f.GetObjectCount);
    Bind(library, "OSIF_GetFirstObject", f.GetFirstObject);
    Bind(library, "OSIF_GetNextObject", f.GetNextObject);
    Bind(library, "OSIF_GetObjectById", f.GetObjectById);
    Bind(library, "OSIF_ReadObjects", f.ReadObjects);
    Bind(library, "OSIF_FindObject", f.FindObject);
    Bind(library, "OSIF_AddObject", f.AddObject);
    Bind(library, "OSIF_ModifyObject", f.ModifyObject);
    Bind(library, "OSIF_DeleteObject", f.DeleteObject);
    Bind(library, "OSIF_WriteObject", f.WriteObject);
    Bind(library, "OSIF_FreeObject", f.FreeObject);
    Bind(library, "OSIF_GetObjectName", f.GetObjectName);
    Bind(library, "OSIF_GetPropList", f.GetPropList);
    Bind(library, "OSIF_GetPropParam", f.GetPropParam);
    Bind(library, "OSIF_GetProp", f.GetProp);
    Bind(library, "OSIF_CodeToString", f.CodeToString);
    Bind(library, "OSIF_IsPresent", f.IsPresent);
    Bind(library, "OSIF_IsPimSupported", f.IsPimSupported);
    Bind(library, "OSIF_IsSupported", f.IsSupported);
    return f;
}

}  // namespace

const OsifFunctions* OsifLibrary() {
    // Loaded once and kept for the life of the process: the library holds the open stores.
    static const OsifFunctions* const functions = []() -> const OsifFunctions* {
        HMODULE library = LoadLibraryA("Mirrane.dll");
        if (!library) return nullptr;
        static OsifFunctions loaded = LoadFunctions(library);
        return &loaded;
    }();
    return functions;
}
