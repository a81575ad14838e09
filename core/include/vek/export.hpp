#pragma once

// Symbols of the core library that other shared objects see: the interface
// classes (their type information must be one object across libraries) and
// the factory and detection functions.
#define VEK_CORE_API __attribute__((visibility("default")))
