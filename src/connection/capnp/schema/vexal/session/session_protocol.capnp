# The data server's session capability: reading, writing and listing nodes, and vector uploads.
@0xb6c21289d5437347;

using Cxx = import "/capnp/c++.capnp";
$Cxx.namespace("vexal_capnp");

using import "/vexal/common/result.capnp".Result;

interface Session @0xfbc8ef432539dab7 {
  getValue @0 (path :Text) -> (result :Result(Value, Error));
  setValue @1 (path :Text, value :Value, mode :Mode = normal) -> (result :Result(Void, Error));
  listNodes @2 (pathExpression :Text, flags :UInt32) -> (nodes :Result(List(Text), Error));
  # Chunked upload: the server hands out a stream to send the vector through.
  setVector @3 (path :Text, totalElements :UInt64, vectorElementType :UInt8)
      -> (result :Result(StreamInfo, Error));
  # Whole-vector upload in one request.
  setVectorFull @4 (path :Text, data :Data, vectorElementType :UInt8) -> (result :Result(Void, Error));
}

interface StreamingClient @0x8d168ecbf5011f66 {
  sendChunk @0 (chunk :Data) -> stream;
  finishStream @1 () -> (result :Result(BytesTransfered, Error));
}

# Success without a value; the builtin Void cannot be a generic argument.
struct Void @0xf8a8024230d6af2d {
}

struct StreamInfo @0xa8c100b04c845671 {
  streamClient @0 :StreamingClient;
  chunkSize @1 :UInt32;
}

struct Error @0xa27eb71911bea432 {
  code @0 :UInt32;
  message @1 :Text;
}

struct Value @0xd5102e03eaae9af6 {
  union {
    string @0 :Text;
    double @1 :Float64;
    int64 @2 :Int64;
    data @3 :Data;
  }
}

# How a write is sent; numbered as the connection's write modes.
enum Mode @0xca3d9bc5cdd2787d {
  normal @0;
  sync @1;
  async @2;
  transactional @3;
}

struct BytesTransfered @0x8c667d8d721f0c93 {
  bytes @0 :UInt32;
}
