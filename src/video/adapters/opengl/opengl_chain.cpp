// The chained OpenGL effect. Pixel links get their adapter at open, when a context exists
// for its texture.
#include "video/adapters/opengl/opengl_chain.h"

#include <string>

// Shares the category with every log line below, so errors about links are reported under the
// chain's name.
LOG_DEFINE_CATEGORY(MOBR_DEMOS_SYSTEM_OPENGL_CHAIN);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_OPENGL_CHAIN);

namespace {

// Valid only for effects made by ChainedOpenGLVideoEffect_new, which installs every slot that
// calls it.
ChainedOpenGLVideoEffect *chain_of(CoreEffect *effect)
{
    return static_cast<ChainedOpenGLVideoEffect *>(effect);
}

// How the timeline addresses a link ("/effect/3"), for errors about it.
std::string address_of(const CoreEffect *effect)
{
    // Without a class or an instance there is no address to build, so the error names no link.
    if (!effect->effect_class || !effect->instance)
        return "an effect of no class";
    return std::string("/") + atom_name(effect->effect_class->name) + "/" + atom_name(effect->instance);
}

// The chain counts as open while any link's opened flag is set; a chain of zero links therefore
// never reads as open.
bool is_open(const ChainedOpenGLVideoEffect *chain)
{
    for (int i = 0; i < chain->count; i++)
        if (chain->opened[i])
            return true;
    return false;
}

int chain_close(CoreEffect *base)
{
    ChainedOpenGLVideoEffect *chain = chain_of(base);
    // Backwards, undoing open's order, and each adapter goes before its link: it was plugged with
    // own 0, so closing it leaves the link for the chain to close. Flags and slots are cleared, so
    // a second call does nothing.
    for (int i = chain->count - 1; i >= 0; i--) {
        if (OpenGLAdapter *adapter = chain->adapters[i]) {
            adapter->close(adapter);  // not its effect: the adapter never owns it
            object_retire(adapter);
            chain->adapters[i] = nullptr;
        }
        if (chain->opened[i]) {
            chain->links[i]->close(chain->links[i]);
            chain->opened[i] = 0;
        }
    }
    return 1;
}

int chain_open(CoreEffect *base)
{
    ChainedOpenGLVideoEffect *chain = chain_of(base);
    for (int i = 0; i < chain->count; i++) {
        CoreEffect *link = chain->links[i];
        if (!link->open(link)) {
            LOG_ERROR("%s (link %d of the chain) doesn't open.", address_of(link).c_str(), i);
            chain_close(chain);
            return 0;
        }
        // Set before the adapter is made, so that a failing adapter's chain_close also closes this
        // link.
        chain->opened[i] = 1;
        if (link->frame_type(link) != frame_type_argb32())
            continue;
        OpenGLAdapter *adapter = OpenGLAdapter_new(nullptr);
        // plug makes the converter's texture, so it runs here, where open has a current context;
        // own 0 keeps the link the chain's to close.
        if (!adapter || !adapter->open(adapter) || !adapter->plug(adapter, link, 0)) {
            LOG_ERROR("couldn't show %s (link %d of the chain) through an OpenGL adapter.", address_of(link).c_str(), i);
            if (adapter)
                object_retire(adapter);
            chain_close(chain);
            return 0;
        }
        chain->adapters[i] = adapter;
    }
    return 1;
}

void chain_configure(CoreEffect *base, void *)
{
    ChainedOpenGLVideoEffect *chain = chain_of(base);
    // Adapted pixel links were already configured by plug with the demo's format; only the others
    // get the null format OpenGL effects expect.
    for (int i = 0; i < chain->count; i++)
        if (!chain->adapters[i])
            chain->links[i]->configure(chain->links[i], nullptr);
}

// The chain applies its links' due messages itself, before drawing them: a link muted by
// "set-mode" draws nothing, so it could never see the message that switches it on again.
void chain_compute(CoreEffect *base, void *frame, double time_ms)
{
    ChainedOpenGLVideoEffect *chain = chain_of(base);
    effect_apply_due(chain, time_ms);
    for (int i = 0; i < chain->count; i++) {
        if (!chain->opened[i])
            continue;
        // Applied even to a muted link, which is why the chain does this rather than the link's
        // own compute.
        effect_apply_due(chain->links[i], time_ms);
        // A pixel link is drawn through its adapter, which clears its buffer, computes the link
        // into it and draws the texture.
        CoreEffect *drawn = chain->adapters[i] ? chain->adapters[i] : chain->links[i];
        drawn->compute(drawn, frame, time_ms);
    }
}

int chain_release(void *object)
{
    ChainedOpenGLVideoEffect *chain = static_cast<ChainedOpenGLVideoEffect *>(object);
    // Closing first lets adapters and links go while the owned links still exist; count 0 keeps
    // later passes from touching them.
    chain_close(chain);
    for (int i = 0; i < chain->count; i++)
        if (chain->owns[i])
            object_retire(chain->links[i]);
    chain->count = 0;
    return core_effect_release(object);
}

}  // namespace

int chained_opengl_add(ChainedOpenGLVideoEffect *chain, CoreEffect *effect, int own)
{
    if (!effect) {
        LOG_ERROR("no effect to add to the chain.");
        return 0;
    }
    Atom *type = effect->frame_type(effect);
    if (type != frame_type_opengl() && type != frame_type_argb32()) {
        LOG_ERROR("a chain of OpenGL effects can't hold an effect of frame type '%s'.", atom_name(type));
        return 0;
    }
    if (chain->count >= CHAINED_OPENGL_LINKS_MAX) {
        LOG_ERROR("the chain is full (%d effects).", int(CHAINED_OPENGL_LINKS_MAX));
        return 0;
    }
    // Links added after open would have no opened flag or adapter and would never be drawn.
    if (is_open(chain)) {
        LOG_ERROR("effects are added to a chain before it is opened.");
        return 0;
    }
    chain->links[chain->count] = effect;
    chain->owns[chain->count] = own ? 1 : 0;
    chain->count++;
    return 1;
}

int chained_opengl_replace_links(ChainedOpenGLVideoEffect *chain, CoreEffect *const *effects, int count)
{
    if (count < 0 || count > CHAINED_OPENGL_LINKS_MAX) {
        LOG_ERROR("a chain holds at most %d effects, not %d.", int(CHAINED_OPENGL_LINKS_MAX), count);
        return 0;
    }
    // The new links as a chain of their own first: opened there, they replace the old ones
    // only when every one of them opens.
    ChainedOpenGLVideoEffect fresh = {};
    ChainedOpenGLVideoEffect_new(&fresh);
    bool ok = true;
    for (int i = 0; i < count && ok; i++)
        ok = fresh.add(&fresh, effects[i], 0) != 0;
    const bool open = is_open(chain);
    if (ok && open) {
        // A closed chain leaves fresh closed: the new links are stored unopened and the chain's
        // next open opens them.
        ok = fresh.open(&fresh) != 0;
        if (ok)
            fresh.configure(&fresh, nullptr);
    }
    if (!ok) {
        fresh.count = 0;  // the caller keeps the effects
        object_retire(&fresh);
        return 0;
    }
    chain_close(chain);
    for (int i = 0; i < chain->count; i++)
        if (chain->owns[i])
            object_retire(chain->links[i]);
    // The opened flags and adapters move from fresh to the chain and are cleared in fresh, so
    // retiring fresh does not close them. Example: three old links replaced by two fill slots 0
    // and 1 and count becomes 2; slot 2 is no longer read.
    for (int i = 0; i < count; i++) {
        chain->links[i] = effects[i];
        chain->owns[i] = 1;
        chain->opened[i] = fresh.opened[i];
        chain->adapters[i] = fresh.adapters[i];
        fresh.opened[i] = 0;
        fresh.adapters[i] = nullptr;
    }
    chain->count = count;
    fresh.count = 0;
    object_retire(&fresh);
    return 1;
}

ChainedOpenGLVideoEffect *ChainedOpenGLVideoEffect_new(ChainedOpenGLVideoEffect *memory)
{
    ChainedOpenGLVideoEffect *chain = object_new(memory);
    if (!chain)
        return nullptr;
    // Gives the chain the "opengl_frame" type, so another chain's add accepts it as a link.
    OpenGLVideoEffect_new(chain);
    chain->open = chain_open;
    chain->close = chain_close;
    chain->configure = chain_configure;
    chain->compute = chain_compute;
    chain->release = chain_release;
    chain->add = chained_opengl_add;
    chain->replace_links = chained_opengl_replace_links;
    return chain;
}
