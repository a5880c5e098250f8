#include "CallEvent.h"

const char* TCallEvent::KindName(TKind Kind) {
    switch (Kind) {
    case Ring:
        return "ring";
    case Call:
        return "call";
    case Connect:
        return "connect";
    case Charge:
        return "charge";
    case End:
        return "end";
    case LinkLost:
        return "link lost";
    case LinkRestored:
        break;
    }
    return "link restored";
}
