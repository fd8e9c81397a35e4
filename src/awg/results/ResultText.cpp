/*
 * Keeps a text in one of three forms: written flat, as parts joined from other texts, or deferred
 * to a writer. Reading through str turns the other two into the flat form and keeps it, while
 * writeTo leaves the form as it is. The parts and the writer take precedence over the flat string,
 * so an assignment must clear both.
 */
#include "awg/results/ResultText.h"

#include <vector>

namespace vexal::awg {

ResultText& ResultText::operator=(std::string_view text) {
  parts_.reset();
  source_ = nullptr;
  write_ = nullptr;
  flat_.assign(text);
  return *this;
}

ResultText& ResultText::operator=(std::string&& text) {
  parts_.reset();
  source_ = nullptr;
  write_ = nullptr;
  flat_ = std::move(text);
  return *this;
}

const std::string& ResultText::str() const {
  if (write_) {
    flat_.clear();
    flat_.reserve(size_);
    write_(source_, flat_);
    // The source stays set, so isTextOf still recognizes the text once it is written.
    write_ = nullptr;
  } else if (parts_) {
    std::string whole;
    whole.reserve(parts_->size);
    writeTo(whole);
    flat_ = std::move(whole);
    parts_.reset();
  }
  return flat_;
}

void ResultText::clearMemory(size_t keptBytes) {
  parts_.reset();
  // Clearing alone may keep the capacity; the swap gives the memory back.
  if (flat_.capacity() > keptBytes) std::string().swap(flat_);
  flat_.clear();
}

ResultText ResultText::joined(ResultText first, std::string_view glue, ResultText second) {
  // Taken before the moves below empty the operands. Sizes 40, 3 and 30 make 73, above 64, so
  // parts are kept; 1, 3 and 1 make 5 and are written flat.
  const size_t size = first.size() + glue.size() + second.size();
  // A text in parts is longer than a flat one may be: short parts are flat.
  if (size <= flatBytes) {
    first.str();
    // With glue and second added, this is no longer the source's own text.
    first.source_ = nullptr;
    first.flat_.reserve(size);
    first.flat_.append(glue);
    second.writeTo(first.flat_);
    return first;
  }
  ResultText out;
  out.parts_ = std::make_shared<const Parts>(Parts{std::move(first), std::string(glue), std::move(second), size});
  return out;
}

void ResultText::append(std::string_view glue, const ResultText& item) {
  if (empty() && glue.empty()) {
    *this = item;
    return;
  }
  str();
  source_ = nullptr;
  flat_.reserve(flat_.size() + glue.size() + item.size());
  flat_.append(glue);
  item.writeTo(flat_);
}

void ResultText::writeTo(std::string& out) const {
  if (write_) {
    write_(source_, out);
    return;
  }
  if (!parts_) {
    out.append(flat_);
    return;
  }
  // Parts nest as deep as the expression they come from: written with a list
  // of what is still to write rather than by recursion.
  struct Pending {
    const ResultText* text;
    const std::string* glue;
  };
  std::vector<Pending> pending{{this, nullptr}};
  while (!pending.empty()) {
    const Pending next = pending.back();
    pending.pop_back();
    if (next.glue) {
      out.append(*next.glue);
    } else if (next.text->write_) {
      next.text->write_(next.text->source_, out);
    } else if (const Parts* parts = next.text->parts_.get()) {
      // Pushed in reverse, as the list is taken from its back: first comes out before glue, and
      // glue before second.
      pending.push_back({&parts->second, nullptr});
      pending.push_back({nullptr, &parts->glue});
      pending.push_back({&parts->first, nullptr});
    } else {
      out.append(next.text->flat_);
    }
  }
}

}  // namespace vexal::awg
