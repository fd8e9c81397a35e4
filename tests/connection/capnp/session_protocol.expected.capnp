# vexal/session/session_protocol.capnp
@0xb6c21289d5437347;
$import "/capnp/c++.capnp".namespace("vexal_capnp");
interface Session @0xfbc8ef432539dab7 {
  getValue @0 (path :Text) -> (result :import "/vexal/common/result.capnp".Result(Value, Error));
  setValue @1 (path :Text, value :Value, mode :Mode) -> (result :import "/vexal/common/result.capnp".Result(Void, Error));
  listNodes @2 (pathExpression :Text, flags :UInt32) -> (nodes :import "/vexal/common/result.capnp".Result(List(Text), Error));
  setVector @3 (path :Text, totalElements :UInt64, vectorElementType :UInt8) -> (result :import "/vexal/common/result.capnp".Result(StreamInfo, Error));
  setVectorFull @4 (path :Text, data :Data, vectorElementType :UInt8) -> (result :import "/vexal/common/result.capnp".Result(Void, Error));
}
interface StreamingClient @0x8d168ecbf5011f66 {
  sendChunk @0 (chunk :Data) -> stream;
  finishStream @1 () -> (result :import "/vexal/common/result.capnp".Result(BytesTransfered, Error));
}
struct Void @0xf8a8024230d6af2d {  # 0 bytes, 0 ptrs
}
struct StreamInfo @0xa8c100b04c845671 {  # 8 bytes, 1 ptrs
  streamClient @0 :StreamingClient;  # ptr[0]
  chunkSize @1 :UInt32;  # bits[0, 32)
}
struct Error @0xa27eb71911bea432 {  # 8 bytes, 1 ptrs
  code @0 :UInt32;  # bits[0, 32)
  message @1 :Text;  # ptr[0]
}
struct Value @0xd5102e03eaae9af6 {  # 16 bytes, 1 ptrs
  union {  # tag bits [0, 16)
    string @0 :Text;  # ptr[0], union tag = 0
    double @1 :Float64;  # bits[64, 128), union tag = 1
    int64 @2 :Int64;  # bits[64, 128), union tag = 2
    data @3 :Data;  # ptr[0], union tag = 3
  }
}
enum Mode @0xca3d9bc5cdd2787d {
  normal @0;
  sync @1;
  async @2;
  transactional @3;
}
struct BytesTransfered @0x8c667d8d721f0c93 {  # 8 bytes, 0 ptrs
  bytes @0 :UInt32;  # bits[0, 32)
}
# vexal/common/result.capnp
@0xf7e8e31fdca4abd5;
$import "/capnp/c++.capnp".namespace("vexal_capnp");
struct Result @0x91a34ca9cb24143c (Type, Error) {  # 8 bytes, 1 ptrs
  union {  # tag bits [0, 16)
    ok @0 :Type;  # ptr[0], union tag = 0
    err @1 :Error;  # ptr[0], union tag = 1
  }
}
