# Outcome of a data-server request: the typed value on success, the server's error otherwise.
@0xf7e8e31fdca4abd5;

using Cxx = import "/capnp/c++.capnp";
$Cxx.namespace("vexal_capnp");

struct Result @0x91a34ca9cb24143c (Type, Error) {
  union {
    ok @0 :Type;
    err @1 :Error;
  }
}
