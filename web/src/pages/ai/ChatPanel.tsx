// The floating chat window of the AI page and its message bubbles. Model text is always placed as text.
import { Component, h } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { CrossIcon, SendIcon } from '../../look/icons';
import type { ChatMessage } from './chatModel';
import { KeyRefresh } from './KeyRefresh';
import { textSegments } from './textSegments';

// One block of a long answer; its text node is left alone unless its own text changed.
class Segment extends Component<{ text: string; caret: boolean }> {
  shouldComponentUpdate(next: { text: string; caret: boolean }) {
    return next.text !== this.props.text || next.caret !== this.props.caret;
  }
  render() {
    return (
      <div class="chat-segment">
        {this.props.text}
        {this.props.caret && <span class="chat-caret" />}
      </div>
    );
  }
}

// Blocks go in groups, so that the view passes over a group out of sight as one box however long the
// answer grows.
const SEGMENTS_PER_GROUP = 64;

class SegmentGroup extends Component<{ segments: readonly string[]; from: number; caret: boolean }> {
  shouldComponentUpdate(next: { segments: readonly string[]; from: number; caret: boolean }) {
    if (next.caret !== this.props.caret || next.from !== this.props.from) return true;
    for (let i = next.from; i < next.from + SEGMENTS_PER_GROUP; i++) {
      if (next.segments[i] !== this.props.segments[i]) return true;
    }
    return false;
  }
  render() {
    const { segments, from, caret } = this.props;
    const last = segments.length - 1;
    return (
      <div class="chat-segment-group">
        {segments.slice(from, from + SEGMENTS_PER_GROUP).map((text, i) => (
          <Segment key={i} text={text} caret={caret && from + i === last} />
        ))}
      </div>
    );
  }
}

// Answer text with the caret of a running answer at its end; a long one as blocks the view lays out only
// when they come into sight.
function AnswerText({ message, caret }: { message: ChatMessage; caret: boolean }) {
  const segments = textSegments(message);
  if (segments.length < 2) {
    return (
      <div class="chat-bubble assistant" data-role="assistant">
        {message.content}
        {caret && <span class="chat-caret" />}
      </div>
    );
  }
  return (
    <div class="chat-bubble assistant long" data-role="assistant">
      {Array.from({ length: Math.ceil(segments.length / SEGMENTS_PER_GROUP) }, (_, g) => (
        <SegmentGroup key={g} segments={segments} from={g * SEGMENTS_PER_GROUP} caret={caret} />
      ))}
    </div>
  );
}

export function ChatBubble({ message, isStreaming }: { message: ChatMessage; isStreaming: boolean }) {
  if (message.role === 'tool') {
    return (
      <div class="chat-row left">
        <div class="chat-bubble tool" data-role="tool">
          <div class="chat-tool-name">{`工具结果：${message.toolResult?.name ?? ''}`}</div>
          <div>{message.toolResult?.summary ?? message.content}</div>
        </div>
      </div>
    );
  }
  if (message.role === 'assistant' && message.toolCall) {
    return (
      <div class="chat-row left">
        <div class="chat-bubble tool-call" data-role="tool-call">
          {message.toolCallDone ? <i class="chat-tool-done" /> : <i class="chat-tool-running spin" />}
          {`调用工具：${message.toolCall.name}`}
        </div>
      </div>
    );
  }
  if (message.role === 'user') {
    return (
      <div class="chat-row right">
        <div class="chat-bubble user" data-role="user">{message.content}</div>
      </div>
    );
  }
  if (message.keyRefused) {
    return (
      <div class="chat-row left">
        <div class="chat-bubble assistant key-refused" data-role="assistant">
          {message.content}
          <KeyRefresh />
        </div>
      </div>
    );
  }
  return (
    <div class="chat-row left">
      <AnswerText message={message} caret={isStreaming && !!message.isStreaming} />
    </div>
  );
}

// A bubble drawn again only when its message or its caret changes: while an answer streams, the finished
// messages above it are left alone.
class ChatRow extends Component<{ message: ChatMessage; isStreaming: boolean }> {
  shouldComponentUpdate(next: { message: ChatMessage; isStreaming: boolean }) {
    return next.message !== this.props.message || next.isStreaming !== this.props.isStreaming;
  }
  render() {
    return <ChatBubble message={this.props.message} isStreaming={this.props.isStreaming} />;
  }
}

export function ChatPanel({ messages, isStreaming, isEnabled, onSend, onClose }: {
  messages: ChatMessage[];
  isStreaming: boolean;
  isEnabled: boolean;
  onSend: (text: string) => void;
  onClose: () => void;
}) {
  const [text, setText] = useState('');
  const list = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const area = list.current;
    area?.scrollTo?.({ top: area.scrollHeight, behavior: 'smooth' });
  }, [messages]);

  const blocked = !isEnabled || isStreaming;
  const send = () => {
    const question = text.trim();
    if (!question || blocked) return;
    setText('');
    onSend(question);
  };
  const last = messages[messages.length - 1];

  return (
    <div class="chat-panel" role="dialog" aria-label="AI 对话">
      <header class="chat-head">
        <span>AI 对话</span>
        <button type="button" class="chat-close" aria-label="关闭" onClick={onClose}>
          <CrossIcon size={16} />
        </button>
      </header>
      <div class="chat-list" ref={list}>
        {!isEnabled && messages.length === 0 ? (
          <div class="chat-empty">诊断完成后可开始对话</div>
        ) : (
          messages.map((message, i) => (
            <ChatRow key={i} message={message} isStreaming={isStreaming && i === messages.length - 1} />
          ))
        )}
        {isStreaming && last?.role === 'user' && (
          <div class="chat-waiting">
            <span class="chat-dots">
              <i style={{ animationDelay: '0ms' }} />
              <i style={{ animationDelay: '120ms' }} />
              <i style={{ animationDelay: '240ms' }} />
            </span>
            正在分析…
          </div>
        )}
      </div>
      <footer class="chat-foot">
        {!isEnabled && <div class="chat-note">对话功能在诊断完成后启用</div>}
        <div class="chat-input-row">
          <textarea
            rows={2}
            value={text}
            placeholder={isEnabled ? '输入问题，Enter 发送…' : '诊断完成后启用'}
            disabled={blocked}
            onInput={(e) => setText(e.currentTarget.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
                e.preventDefault();
                send();
              }
            }}
          />
          <button type="button" class="chat-send" aria-label="发送" disabled={blocked || !text.trim()} onClick={send}>
            <SendIcon size={16} />
          </button>
        </div>
      </footer>
    </div>
  );
}
