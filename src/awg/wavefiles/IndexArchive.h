// Reading the waveform cache's index archive with every count checked against the bytes left.
#pragma once

#include <cstdint>
#include <istream>
#include <string>

#include <boost/archive/text_iarchive.hpp>
#include <boost/serialization/collection_size_type.hpp>

namespace vexal::awg {

/// A Boost text archive reader that reads what `boost::archive::text_oarchive` writes, but refuses
/// (with `archive_exception`) any string length or collection count larger than the bytes left in
/// the stream: every element and character takes at least one byte, so such a count can only come
/// from a damaged file, and it must not size an allocation.
class IndexArchive : public boost::archive::text_iarchive_impl<IndexArchive> {
 public:
  /// `size` is the number of bytes of the whole stream.
  IndexArchive(std::istream& stream, uint64_t size);

 private:
  friend class boost::archive::detail::interface_iarchive<IndexArchive>;
  friend class boost::archive::basic_text_iarchive<IndexArchive>;
  friend class boost::archive::load_access;

  using Base = boost::archive::text_iarchive_impl<IndexArchive>;
  using Base::load;
  void load(boost::serialization::collection_size_type& count);
  void load(std::string& text);
  /// Throws unless `count` bytes (at least) are still to come.
  void requireLeft(uint64_t count);

  std::istream& stream_;
  uint64_t size_;
};

}  // namespace vexal::awg
