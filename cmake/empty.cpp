// Placeholder source of a library that has no sources yet.
