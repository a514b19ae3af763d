// The records of a fault tree: nodes, connections, value entries (and series intervals), text
// blocks, and the module and input links that tie a fault tree to the trees it embeds. They
// are plain records linked by pointers into doubly linked lists whose heads sit in the owner;
// the records of one tree come from its document's pool, the links from the general pool.
#pragma once

#include <cstdint>

namespace jov::ft {

class CFaultTreeDoc;
struct FaultTreeConnection;
struct FaultTreeInterval;
struct FaultTreeModuleLink;
struct FaultTreeInputLink;

// No series period selected (a scalar top event, or no period chosen yet).
inline constexpr std::int32_t kNoPeriod = static_cast<std::int32_t>(0x80000000u);

// Node kinds.
inline constexpr std::int32_t kOrGate = 0;
inline constexpr std::int32_t kAndGate = 1;
inline constexpr std::int32_t kBinaryEvent = 2;
inline constexpr std::int32_t kValueNode = 3;
inline constexpr std::int32_t kModuleNode = 4;

// Node flags.
inline constexpr std::uint32_t kNodeReference = 0x1;
inline constexpr std::uint32_t kNodeHidden = 0x2;
inline constexpr std::uint32_t kNodeCollapsed = 0x4;
inline constexpr std::uint32_t kNodeSeriesProbability = 0x8;
inline constexpr std::uint32_t kNodeSeriesTrueCost = 0x10;
inline constexpr std::uint32_t kNodeSeriesFalseCost = 0x20;
inline constexpr std::uint32_t kNodeSeries = 0x38;
inline constexpr std::uint32_t kNodeMarker = 0x40;
inline constexpr std::uint32_t kNodeWriter = 0x2000000;   // conversion work bit
inline constexpr std::uint32_t kNodeVisited = 0x4000000;  // conversion work bit
inline constexpr std::uint32_t kNodeNew = 0x200000;
inline constexpr std::uint32_t kNodeBroken = 0x10000000;
inline constexpr std::uint32_t kNodeSelected = 0x40000000;
inline constexpr std::uint32_t kNodeStoredFlags = 0x7F;

// Connection flags.
inline constexpr std::uint32_t kConnReference = 0x1;
inline constexpr std::uint32_t kConnHidden = 0x2;
inline constexpr std::uint32_t kConnNegated = 0x4;
inline constexpr std::uint32_t kConnTrueCost = 0x8;
inline constexpr std::uint32_t kConnFalseCost = 0x10;
inline constexpr std::uint32_t kConnSelected = 0x40000000;

// Text-block flags.
inline constexpr std::uint32_t kTextBorder = 0x1;
inline constexpr std::uint32_t kTextHidden = 0x2;
inline constexpr std::uint32_t kTextLegend = 0x4;
inline constexpr std::uint32_t kTextNew = 0x8;
inline constexpr std::uint32_t kTextSelected = 0x40000000;

inline constexpr int kSlotCount = 3;  // probability, true cost, false cost

struct FtRect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct FaultTreeNode {
    FaultTreeNode* next;
    FaultTreeNode* prev;
    FaultTreeNode* nextChosenInput;
    FaultTreeConnection* inHead;
    FaultTreeConnection* inTail;
    FaultTreeConnection* outHead;
    FaultTreeConnection* outTail;
    FaultTreeModuleLink* moduleLink;
    FaultTreeInputLink* inputLinkHead;
    FaultTreeInputLink* inputLinkTail;
    void* modelNode;  // the model node this node stands for (a ModelNode of model documents)
    // The model node's id as stored, until the model documents link the node (0: none).
    std::uint32_t modelNodeId;
    std::int32_t kind;
    std::uint32_t flags;
    std::uint64_t stamp;
    std::int32_t x, y;
    double xPos, yPos;
    char* annotation;
    char* longName;
    std::int32_t shortNameLen;
    char* shortName;
    char* moduleInstanceName;
    char* programName;
    char* comment;
    std::int32_t bodyLeft, bodyTop, bodyRight, bodyBottom;
    FtRect rect;
    FaultTreeInterval* slotHead[kSlotCount];
    FaultTreeInterval* slotTail[kSlotCount];
    std::int32_t markerType;
    std::uint32_t marks;
    std::int32_t drawTime;
    // Number of the node in the last copy: 1, 2, ... for the nodes copied, -1, -2, ... for
    // nodes outside the copy that copied reference nodes refer to; 0 otherwise.
    std::int64_t copyNumber;

    bool IsGate() const { return kind == kOrGate || kind == kAndGate; }
    bool IsEvent() const { return kind == kBinaryEvent || kind == kValueNode; }
    bool IsReference() const { return (flags & kNodeReference) != 0; }
    bool HasShortName() const { return shortNameLen != 0; }
    bool HasName() const { return longName != nullptr || shortNameLen != 0; }
    // Some entry of the true-cost or false-cost slot has entered data or a connection.
    bool HasCostData() const;
    // The first entry of the slot (of any slot when slot < 0) has a connection.
    bool HasSlotInputs(int slot) const;
    bool IsSubtreeSelected() const;
    // The other node feeds a probability entry of this node, directly or further down.
    bool HasPredecessor(const FaultTreeNode* other) const;
    // On a module node: whether the input link belongs to this module node.
    int IsInputLinkOf(const FaultTreeInputLink* link) const;
    // The referenced node of a reference node (the source of its only input); else itself.
    FaultTreeNode* BaseNode();
    // Long name, else short name, else null.
    const char* DisplayName() const;
};

struct FaultTreeConnection {
    FaultTreeInputLink* inputLinkHead;
    FaultTreeInputLink* inputLinkTail;
    FaultTreeConnection* next;
    FaultTreeConnection* prev;
    FaultTreeNode* source;
    FaultTreeNode* dest;
    FaultTreeConnection* nextIn;
    FaultTreeConnection* prevIn;
    FaultTreeConnection* nextOut;
    FaultTreeConnection* prevOut;
    std::uint32_t flags;
    std::int32_t vertLeft, vertTop, vertRight, vertBottom;
    std::int32_t horzLeft, horzTop, horzRight, horzBottom;
    std::uint32_t marks;
    std::int32_t drawTime;
    std::int64_t copyNumber;  // 1, 2, ... for the connections of the last copy; else 0

    int Slot() const { return (flags & kConnTrueCost) ? 1 : (flags & kConnFalseCost) ? 2 : 0; }
};

struct FaultTreeInterval {
    FaultTreeInterval* next;
    FaultTreeInterval* prev;
    FaultTreeConnection* connHead;
    FaultTreeConnection* connTail;
    std::int32_t from;
    std::int32_t to;
    char* data;
};

struct FaultTreeModuleLink {
    FaultTreeModuleLink* nextRef;
    FaultTreeModuleLink* prevRef;
    FaultTreeModuleLink* next;
    std::uint64_t libraryId;
    CFaultTreeDoc* target;
    CFaultTreeDoc* owner;
    FaultTreeNode* node;
    std::uint64_t savedTargetStamp;
};

struct FaultTreeInputLink {
    FaultTreeInputLink* childHead;
    FaultTreeInputLink* childTail;
    FaultTreeInputLink* next;
    FaultTreeInputLink* prev;
    FaultTreeInputLink* nextChanged;
    FaultTreeInputLink* nextAtTarget;
    FaultTreeInputLink* prevAtTarget;
    CFaultTreeDoc* ownerDoc;  // first-level links only
    CFaultTreeDoc* targetDoc;
    void* owner;  // the connection (first level) or the parent link
    FaultTreeNode* targetNode;
    std::uint64_t savedDocStamp;
    std::uint64_t savedNodeStamp;

    FaultTreeConnection* OwnerConnection() const {
        return ownerDoc ? static_cast<FaultTreeConnection*>(owner) : nullptr;
    }
    FaultTreeInputLink* OwnerLink() const {
        return ownerDoc ? nullptr : static_cast<FaultTreeInputLink*>(owner);
    }
};

struct FaultTreeTextBlock {
    FaultTreeTextBlock* next;
    FaultTreeTextBlock* prev;
    std::uint32_t flags;
    FtRect rect;
    std::int32_t x, y;
    double xPos, yPos;
    double fontHeight;
    std::int32_t textLen;
    char* text;
    std::int32_t drawTime;
};

// Stamps: the system time in 100-ns units since 1601, made strictly increasing per kind.
std::uint64_t next_document_stamp();
std::uint64_t next_node_stamp();

}  // namespace jov::ft
