// The async events' delivery to the instances (see the header).
#include "Files/Run/Run_Async.h"

#include "Files/Instance/Instance.h"
#include "Files/Object/Event_Main.h"
#include "Files/Object/Object_Main.h"
#include "Files/Instance/Room_Current.h"
#include "Files/Sequence/Sequence_Instance.h"

void Run_AsyncEvent(int32_t kind)
{
    // The room's sequences first; of these kinds only the system event (75) has a
    // sequence method.
    if ((kind >= 60 && kind <= 64) || (kind >= 66 && kind <= 75) || kind == 80)
        Sequence_DispatchEvent(g_CurrentRoom, 7, kind);
    const int64_t round = Instance_TakeEventRound();
    int32_t count = 0;
    const int32_t* list = Object_EventList(7, kind, &count);
    for (int32_t k = 0; k < count; ++k)
    {
        CObject* obj = Object_Get(list[k]);
        if (!obj) continue;
        for (ObjectInstanceList::Node* n = obj->m_instances.first; n;)
        {
            CInstance* inst = n->instance;
            if (!(inst->m_Instflags & INSTANCE_SKIP_MASK) && inst->m_createCounter <= round)
                PerformEvent(inst, inst, inst->i_objectindex, 7, kind);
            n = n->next;
        }
    }
}
