// extension_strings.cpp: the extension's string table: the error pages sent by status and
// sub-code, and the texts of the start-up failures written to the event log.
#include "isapi/resources/extension_strings.h"

#include "platform/win32/string_resource.h"

namespace quorvel {
namespace {

// Fills the library's string table at load time: constructing this one static object registers the
// rows, and ExtensionResourceModule gives out the handle they are registered under. Ids 24577 to
// 24602 and 24614 are complete HTML pages, while 24604 to 24610 are short plain texts matching the
// start-up constants in the header. A row and its constant are linked by the number alone, so the
// compiler does not notice when one side is renumbered. The ids have gaps, so a row's position
// cannot be computed from its id: 24614 is 37 above the first id but sits at index 33.
const platform::StringTableRegistration kExtensionStrings{
    {24577, "<html><head><title>Bad Request</title></head><body>Bad Request</body></html>"},
    {24578, "<html><head><title>Authorization Required</title></head><body>Authorization is required</body></html>"},
    {24579, "<html><head><title>Forbidden</title></head><body>Forbidden</body></html>"},
    {24580, "<html><head><title>Not Found</title></head><body>Not Found</body></html>"},
    {24581, "<html><head><title>Server Error</title></head><body>Server Error</body></html>"},
    {24582, "<html><head><title>Not Implemented</title></head><body>Not Implemented</body></html>"},
    {24583, "<html><head><title>Bad Gateway</title></head><body>Bad Gateway</body></html>"},
    {24584, "<html><head><title>Service Not Available</title></head><body>Service Not Available</body></html>"},
    {24585, "<html><head><title>Server Error</title></head><body><H1>Server Error</H1><P>SRF file could not be loaded.</body></html>"},
    {24586, "<html><head><title>Server Error</title></head><body><H1>Server Error</H1><P>The requested SRF file was loaded but could not be successfully processed.</body></html>"},
    {24587, "<html><head><title>Server Error</title></head><body><H1>Server Error</H1><P>A Windows system object could not be created.</body></html>"},
    {24588, "<html><head><title>Server Error</title></head><body><H1>Server Error</H1><P>A File read operation failed.</body></html>"},
    {24589, "<html><head><title>Server Error</title></head><body><H1>Server Error</H1><P>LoadLibrary failed.</body></html>"},
    {24590, "<html><head><title>Server Error</title></head><body><H1>Server Error</H1><P>Failed to retrieve the request handler interface.</body></html>"},
    {24591, "<html><head><title>Server Error</title></head><body><H1>Server Error</H1><P>Server is out of memory.</body></html>"},
    {24592, "<html><head><title>Server Error</title></head><body><H1>Server Error</H1><P>The server encountered an unexpected error.</body></html>"},
    {24593, "<html><head><title>Server Error</title></head><body><H1>Server Error</H1><P>The server encountered an unexpected error while trying to parse the requested stencil.</body></html>"},
    {24594, "<html><head><title>Server Error</title></head><body><H1>Server Error</H1><P>The server failed to load the requested stencil. The stencil file may be damaged or missing on this web server.</body></html>"},
    {24595, "<html><head><title>Server Error</title></head><body><H1>Server Error</H1><P>One of the handlers named in a handler tag for the requested stencil could not be found in the specified handler .dll.</body></html>"},
    {24596, "<html><head><title>Server Error</title></head><body><H1>Server Error</H1><P>This stencil contains a handler tag that could not be properly parsed by the stencil processor or does not contain a handler tag at all. Check the requested stencil for proper stencil syntax.</body></html>"},
    {24597, "<html><head><title>Server Error</title></head><body><H1>Server Error</H1><P>The requested stencil does not contain a handler tag.</body></html>"},
    {24598, "<html><head><title>Server Error</title></head><body><H1>Server Error</H1><P>A replacement tag was encountered in the requested stencil that had a replacement name that was too long. The maximum length of the replacment name must be less than or equal to the MAX_METHOD_NAME constant defined in the stencil header</body></html>"},
    {24599, "<html><head><title>Server Error</title></head><body><H1>Server Error</H1><P>A replacement tag that uses the id.tagname syntax was encountered in the requested stencil that had a handler name that was too long. The maximum length of the handler name must be less than or equal to the MAX_METHOD_NAME constant defined in the stencil header</body></html>"},
    {24600, "<html><head><title>Server Error</title></head><body><H1>Server Error</H1><P>An attempt to impersonate the client making the request failed.</body></html>"},
    {24601, "<html><head><title>Server Error</title></head><body><H1>Server Error</H1><P>The ISAPI extension used to service this request failed to load correctly due to an unknown error.</body></html>"},
    {24602, "<html><head><title>Server Error</title></head><body><H1>Server Error</H1><P>The specified file could not be opened.</body></html>"},
    {24604, "Request heap creation failed"},
    {24605, "Worker Thread initialization failed"},
    {24606, "Critical section initialization failed"},
    {24607, "Thread pool initialization failed"},
    {24608, "DLL cache initialization failed"},
    {24609, "Page cache initialization failed"},
    {24610, "Stencil cache initialization failed"},
    {24614, "<html><head><title>Server Error</title></head><body><H1>Server Error</H1><P>SOAP request did not provide SOAPACTION header.</body></html>"},
};

}  // namespace

// The handle comes from the registration object above, so it can be asked for only once this
// file's static objects have been constructed. The order of static construction across source
// files is not fixed, so an initialiser of a static object elsewhere must not depend on this call.
// The handle says which module's table to search and the id says which row: with
// IDS_DLL_CACHE_FAILED, 24608, the row is "DLL cache initialization failed".
HINSTANCE ExtensionResourceModule() { return kExtensionStrings.Module(); }

}  // namespace quorvel
