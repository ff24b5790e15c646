// DeepSeek chat completions: POST /v1/chat/completions (under any base path ending in it).
//
// state.deepseek (all optional):
//   key      when set, the request must carry "Authorization: Bearer <key>", else 401 with
//            { error: { message, type } }
//   mode     'content' (default): choices[0].message.content = the user's text, polished
//            'text': choices[0].message.content = state.deepseek.content
//            'empty' | 'null' | 'number': content "" | null | 42
//            'no-choices': { choices: [] }
//            'error': 200 with { error: { message } } and no choices
//            'status': HTTP state.deepseek.status with state.deepseek.body (text) or
//                      { error: { message: state.deepseek.message } }
//            'nonjson': 200 with a plain-text body
//   content  the answer text for mode 'text'
// Every request is journaled like any other; the stand-in keeps no other record.

const POLISHED_PREFIX = '【润色】';

function answer(content) {
  return {
    id: 'chatcmpl-standin',
    object: 'chat.completion',
    model: 'deepseek-chat',
    choices: [{ index: 0, message: { role: 'assistant', content }, finish_reason: 'stop' }],
  };
}

export default function register(standin) {
  standin.route('POST', /^(?:\/[^?]*)?\/v1\/chat\/completions$/, (ctx) => {
    const conf = ctx.standin.state.deepseek || {};
    const auth = ctx.headers.authorization || '';
    if (conf.key && auth !== 'Bearer ' + conf.key) {
      return { status: 401, body: { error: { message: 'Authentication Fails (no such user)', type: 'authentication_error' } } };
    }
    const b = ctx.json || {};
    const messages = Array.isArray(b.messages) ? b.messages : [];
    const user = messages.find((m) => m && m.role === 'user');
    switch (conf.mode || 'content') {
      case 'text': return answer(conf.content);
      case 'empty': return answer('');
      case 'null': return answer(null);
      case 'number': return answer(42);
      case 'no-choices': return { id: 'chatcmpl-standin', choices: [] };
      case 'error': return { error: { message: conf.message || 'model overloaded' } };
      case 'status':
        return {
          status: conf.status || 500,
          body: conf.body !== undefined ? String(conf.body) : { error: { message: conf.message || 'internal error' } },
        };
      case 'nonjson': return { status: 200, headers: { 'Content-Type': 'text/plain' }, body: 'upstream says hello' };
      default: return answer(POLISHED_PREFIX + (user && typeof user.content === 'string' ? user.content : ''));
    }
  });
}
