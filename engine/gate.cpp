// The output gate: minimizing writes a tag whose form waits in the form it
// takes as a rule, as a slot; the gate lets the output block's bytes go on
// up to the first undecided slot, and puts the other form in place of the
// bytes of each slot decided otherwise.
#include <cstring>

#include "conversion.h"

// ---- Minimizing: tags whose form waits for what follows ----

// The text a decided slot is to have, appended to out.
inline void ConversionState::SlotText(const Slot& slot, const Record& r, std::string& out) {
  auto endTag = [&r, &out]() {
    out.append("</").append(r.name.data(), r.name.size()).append(">");
  };
  switch (slot.role) {
    case SlotRole::Start:
      switch (r.form) {
        case Form::Short:
          out.append("<");
          if (r.shortEscapes) {
            out.append(EscapeText(std::string(r.shortName, r.shortLength)));
          } else {
            out.append(r.shortName, r.shortLength);
          }
          out.append(r.attributes).append("/>");
          break;
        case Form::Symbol:
          out.push_back(r.symbol);
          break;
        case Form::Tag:
          out.append("<").append(r.name.data(), r.name.size()).append(r.attributes);
          out.append(r.empty ? "/>" : ">");
          break;
        default:
          break;
      }
      break;
    case SlotRole::End:
      if (r.form == Form::Symbol) {
        out.push_back(r.symbol);
      } else if (r.form == Form::Tag && !r.empty) {
        if (r.endTag.empty()) {
          endTag();
        } else {
          out.append(r.endTag);
        }
      }
      break;
    case SlotRole::JoinEnd:
      // A short element needs no end: the next short tag ends it.
      if (r.joins[static_cast<std::size_t>(slot.join)].failed && r.form != Form::Short) endTag();
      break;
    case SlotRole::JoinStart:
      if (!r.joins[static_cast<std::size_t>(slot.join)].failed) break;
      if (r.form != Form::Short) {
        out.append("<").append(r.name.data(), r.name.size()).append(">");
      } else {
        // The joined paragraph has no attributes.
        out.append("<");
        if (r.shortEscapes) {
          out.append(EscapeText(std::string(r.shortName, r.shortLength)));
        } else {
          out.append(r.shortName, r.shortLength);
        }
        out.append("/>");
      }
      break;
  }
}

// Whether what was written for the slot is what its record decided.
inline bool ConversionState::AsWritten(const Slot& slot, const Record& r) {
  bool failed = (slot.role == SlotRole::JoinEnd || slot.role == SlotRole::JoinStart) &&
                r.joins[static_cast<std::size_t>(slot.join)].failed;
  switch (slot.role) {
    case SlotRole::Start:
      switch (slot.written) {
        case Written::Nothing:
          return r.form == Form::Drop;
        case Written::ShortTag:
          return r.form == Form::Short;
        case Written::Symbol:
          return r.form == Form::Symbol;
        default:
          return false;
      }
    case SlotRole::End:
      switch (slot.written) {
        case Written::Nothing:
          return r.form == Form::Drop || r.form == Form::Short || (r.form == Form::Tag && r.empty);
        case Written::Symbol:
          return r.form == Form::Symbol;
        case Written::EndTag:
          return r.form == Form::Tag && !r.empty;
        default:
          return false;
      }
    case SlotRole::JoinEnd:
      return slot.written == Written::Nothing ? !failed || r.form == Form::Short
                                              : failed && r.form != Form::Short;
    case SlotRole::JoinStart:
      return !failed;
  }
  return false;
}

inline void ConversionState::FinishSlot(long id, const Record& r) {
  ConversionState& s = *this;
  if (id < 0) return;
  Slot& slot = s.slots[id];
  if (slot.replaced) s.arenaLive -= slot.textLength;
  slot.decided = true;
  slot.replaced = false;
  if (AsWritten(slot, r)) return;
  slot.replaced = true;
  slot.textAt = s.arena.size();
  SlotText(slot, r, s.arena);
  slot.textLength = s.arena.size() - slot.textAt;
  s.arenaLive += slot.textLength;
}

// The slots of a decided record get the text of its form.
inline void ConversionState::WriteDecidedSlots(const Record& r) {
  FinishSlot(r.startSlot, r);
  FinishSlot(r.endSlot, r);
  for (const JoinInfo& j : r.joins) {
    FinishSlot(j.endSlot, r);
    FinishSlot(j.startSlot, r);
  }
}

// Here, where the slots are written: a record is decided once per tag.
void ConversionState::Decide(long id, Form form) {
  Record& r = Rec(id);
  r.form = form;
  if (!r.joins.empty()) MarkFailedJoins(r);
  WriteDecidedSlots(r);
}

// Hands bytes [base, base + size) of the output on, each decided slot among
// them with its text, up to the first slot not decided; returns how many
// bytes it took.
inline std::size_t ConversionState::Release(const char* data, std::size_t base, std::size_t size) {
  ConversionState& s = *this;
  std::size_t end = base + size;
  std::size_t from = 0;
  std::size_t cut = size;
  bool staged = false;
  while (!s.slots.Empty()) {
    const Slot& slot = s.slots[s.slots.First()];
    if (slot.offset >= end) break;
    if (!slot.decided || slot.offset + slot.length > end) {
      cut = slot.offset - base;
      break;
    }
    if (slot.replaced) {
      // Put together in the stage: what stands before the slot, its text.
      s.stage.append(data + from, slot.offset - base - from);
      s.stage.append(s.arena, slot.textAt, slot.textLength);
      s.arenaLive -= slot.textLength;
      from = slot.offset - base + slot.length;
      staged = true;
    }
    s.slots.PopFront();
  }
  if (staged) {
    s.stage.append(data + from, cut - from);
    s.gate.next->Write(s.stage.data(), s.stage.size());
    s.stage.clear();
  } else if (cut > 0) {
    s.gate.next->Write(data, cut);
  }
  if (s.arenaLive == 0) s.arena.clear();
  return cut;
}

void GateSink::Write(const char* data, std::size_t size) {
  owner->GateWrite(data, size);
}

inline void ConversionState::GateWrite(const char* data, std::size_t size) {
  ConversionState& s = *this;
  std::size_t base = s.gateTaken;
  s.gateTaken += size;
  if (!s.retained.empty()) {
    ReleaseRetained();
    if (!s.retained.empty()) {
      s.retained.append(data, size);
      if (s.retained.size() > kHeldLimit) s.overLimit = true;
      return;
    }
  }
  std::size_t taken = Release(data, base, size);
  if (taken < size) {
    s.retained.assign(data + taken, size - taken);
    s.retainedStart = base + taken;
  }
}

void ConversionState::ReleaseRetained() {
  ConversionState& s = *this;
  if (s.retained.empty()) return;
  std::size_t taken = Release(s.retained.data(), s.retainedStart, s.retained.size());
  s.retained.erase(0, taken);
  s.retainedStart += taken;
}

void ConversionState::RemoveGate() {
  ConversionState& s = *this;
  if (!s.gated) return;
  ReleaseRetained();
  Out->sink = s.gate.next;
  s.gated = false;
}

void AppendSink::Write(const char* data, std::size_t size) {
  target->append(data, size);
}

void ConversionState::InstallGate() {
  ConversionState& s = *this;
  s.gate.next = Out->sink;
  s.gate.owner = this;
  Out->sink = &s.gate;
  s.gated = true;
  s.gateTaken = 0;
}
