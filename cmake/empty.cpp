// Placeholder so that a directory without sources still forms a library.
