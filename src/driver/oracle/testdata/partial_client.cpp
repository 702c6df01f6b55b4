// A shared library that offers the first function the Oracle client loader
// looks up and none of the others.
extern "C" int OCIEnvNlsCreate() { return -1; }
