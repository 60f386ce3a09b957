#pragma once

// Registers the resource tree compiled into the varnak_resources static
// library (images, web page, translation, udev rules). A static library's
// resources are not registered by themselves; call this before the first
// ":/" lookup. Safe to call any number of times, from any thread.
void varnakInitResources();
