# The interfaces of platform/*.hpp and the registry of installed services.
# Part of the core: it links nothing of X11 or GTK.
tavrin_core_module(tavrin_platform_services SOURCES platform/services.cpp platform/hotkeys.cpp)
