/*
 * Reads a Boost text archive while holding the counts in it against the stream's size: both loads
 * take the number through the base reader, then pass it to one shared check before anything is
 * sized by it.
 */
#include "awg/wavefiles/IndexArchive.h"

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/detail/archive_serializer_map.hpp>
#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_text_iarchive.ipp>
#include <boost/archive/impl/text_iarchive_impl.ipp>

namespace boost::archive {
// The archive's own instantiation of the reader templates, as for any archive class of Boost's.
template class detail::archive_serializer_map<vexal::awg::IndexArchive>;
template class basic_text_iarchive<vexal::awg::IndexArchive>;
template class text_iarchive_impl<vexal::awg::IndexArchive>;
}  // namespace boost::archive

namespace vexal::awg {

IndexArchive::IndexArchive(std::istream& stream, uint64_t size) : Base(stream, 0), stream_(stream), size_(size) {
  // Reads the archive's header, which the base constructor leaves to the derived class.
  init();
}

void IndexArchive::requireLeft(uint64_t count) {
  const std::istream::pos_type at = stream_.tellg();
  // A position that cannot be told counts as the end, so only a count of 0 passes.
  const uint64_t read = at < 0 ? size_ : static_cast<uint64_t>(at);
  // The first test keeps the subtraction from wrapping: with 90 of 100 bytes read, 10 passes and
  // 11 throws.
  if (read > size_ || count > size_ - read)
    throw boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error);
}

void IndexArchive::load(boost::serialization::collection_size_type& count) {
  Base::load(count);
  requireLeft(count);
}

void IndexArchive::load(std::string& text) {
  std::size_t size = 0;
  Base::load(size);
  // The separating space, then the characters.
  stream_.get();
  requireLeft(size);
  text.resize(size);
  // Read unformatted, since the characters may include spaces, at which >> would stop.
  if (size > 0) stream_.read(text.data(), static_cast<std::streamsize>(size));
  if (!stream_) throw boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error);
}

}  // namespace vexal::awg
