// client_resources.h: the client program's resources: its two dialog templates, the
// About entry's text and the application icon.
#pragma once

class CModuleResources;

void AddClientResources(CModuleResources& resources);
