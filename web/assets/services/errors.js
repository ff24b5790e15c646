// Error categories of the creation pages and the one reporter they share: it logs the failure,
// shows the category's fixed message as a toast and hands the failure to an optional callback.

import { errorMessage } from '../shared/error-message.js';
import { toast } from '../shared/toast.js';

export const ErrorType = Object.freeze({
  NETWORK: 'network',
  API: 'api',
  AUTH: 'auth',
  VALIDATION: 'validation',
  OSS: 'oss',
  AI: 'ai',
  CLONE: 'clone',
  TTS: 'tts',
  UNKNOWN: 'unknown',
});

const USER_MESSAGES = {
  network: '网络连接失败，请检查网络后重试',
  api: '服务器请求失败，请稍后重试',
  auth: '认证失败，请检查API密钥配置',
  validation: '输入数据不合法，请检查后重试',
  oss: '文件上传失败，请检查OSS配置',
  ai: 'AI服务调用失败，请检查AI模型配置',
  clone: '克隆任务失败，请重试',
  tts: '语音合成失败，请重试',
  unknown: '操作失败，请重试',
};

function showToast(message, type = 'info', duration = 3000) {
  toast.show({ message, type, duration, position: 'top-right' });
}

/** Reports a failed operation; never throws. */
export function handleError(error, type = ErrorType.UNKNOWN, options = {}) {
  try {
    const { context = '', notify = true, onError } = options || {};
    const message = errorMessage(error);
    console.error(`[Error:${type}]${context ? ` (${context})` : ''} ${message}`);
    if (notify !== false) {
      const known = typeof type === 'string' && Object.prototype.hasOwnProperty.call(USER_MESSAGES, type);
      showToast(known ? USER_MESSAGES[type] : USER_MESSAGES.unknown, 'error', 3000);
    }
    if (typeof onError === 'function') {
      try {
        onError({ type, message, context });
      } catch (err) {
        console.error('[ErrorHandler] onError回调异常:', err);
      }
    }
  } catch (err) {
    console.error('[ErrorHandler] 错误处理失败:', err);
  }
}
