#!/usr/bin/python3
"""Writes a random-weight Parakeet TDT model in the converted file layout (config.json, model.safetensors),
a test recording, and golden outputs computed with a plain torch reference of NeMo's inference path.

  make_fixture.py OUT [--no-bias] [--no-xscaling] [--speaking | --dictating] [--full] [--seed N]

--speaking biases the joint towards one word so any speech-like input decodes to non-empty text;
--dictating biases it towards eleven words at once, each held for four frames, so the words depend on the
audio, about fifteen in five seconds, as in a dictation;
--full writes the full-size architecture (no goldens) for benchmarks.
"""
import argparse
import json
import math
import os
import struct
import wave

import numpy as np
import torch
import torchaudio

def vocabulary():
    words = ["▁the", "▁a", "▁hello", "▁world", "▁test", "ing", "s", "ed", "▁it", "▁is", "▁", "▁I", "'", "."]
    words += [",", "?", "▁and", "er", "▁we", "▁go"]
    letters = ["▁" + c for c in "bcdfghjklmnoprtuvwxyz"] + list("abcdefghijklmnopqrstuvwxyz")
    return words + letters


def write_safetensors(path, tensors, metadata=None):
    header = {}
    offset = 0
    blobs = []
    for name, tensor in tensors.items():
        tensor = tensor.contiguous()
        dtype = {torch.float32: "F32", torch.int64: "I64", torch.bfloat16: "BF16"}[tensor.dtype]
        data = (tensor.view(torch.int16) if tensor.dtype == torch.bfloat16 else tensor).clone().numpy().tobytes()
        header[name] = {"dtype": dtype, "shape": list(tensor.shape), "data_offsets": [offset, offset + len(data)]}
        offset += len(data)
        blobs.append(data)
    if metadata:
        header["__metadata__"] = metadata
    text = json.dumps(header).encode()
    text += b" " * ((8 - len(text) % 8) % 8)
    with open(path, "wb") as out:
        out.write(struct.pack("<Q", len(text)))
        out.write(text)
        for blob in blobs:
            out.write(blob)


def make_config(args, vocab):
    if args.full:
        d, layers, heads, channels, pred, joint = 1024, 24, 8, 256, 640, 640
    else:
        d, layers, heads, channels, pred, joint = 32, 2, 2, 8, 24, 20
    return {
        "sample_rate": 16000,
        "preprocessor": {
            "_target_": "nemo.collections.asr.modules.AudioToMelSpectrogramPreprocessor",
            "sample_rate": 16000, "normalize": "per_feature", "window_size": 0.025, "window_stride": 0.01,
            "window": "hann", "features": 128, "n_fft": 512, "log": True, "frame_splicing": 1,
            "dither": 1e-05, "pad_to": 0, "pad_value": 0.0,
        },
        "encoder": {
            "_target_": "nemo.collections.asr.modules.ConformerEncoder",
            "feat_in": 128, "feat_out": -1, "n_layers": layers, "d_model": d, "use_bias": not args.no_bias,
            "subsampling": "dw_striding", "subsampling_factor": 8, "subsampling_conv_channels": channels,
            "causal_downsampling": False, "ff_expansion_factor": 4, "self_attention_model": "rel_pos",
            "n_heads": heads, "att_context_size": [-1, -1], "xscaling": not args.no_xscaling,
            "untie_biases": True, "pos_emb_max_len": 5000, "conv_kernel_size": 9,
            "conv_norm_type": "batch_norm", "conv_context_size": None, "dropout": 0.1,
        },
        "decoder": {
            "_target_": "nemo.collections.asr.modules.RNNTDecoder", "blank_as_pad": True,
            "vocab_size": len(vocab),
            "prednet": {"pred_hidden": pred, "pred_rnn_layers": 2, "t_max": None, "dropout": 0.2},
        },
        "joint": {
            "_target_": "nemo.collections.asr.modules.RNNTJoint", "num_classes": len(vocab),
            "vocabulary": vocab, "num_extra_outputs": 5,
            "jointnet": {"joint_hidden": joint, "activation": "relu", "encoder_hidden": d, "pred_hidden": pred,
                         "dropout": 0.2},
        },
        "decoding": {"strategy": "greedy_batch", "model_type": "tdt", "durations": [0, 1, 2, 3, 4],
                     "greedy": {"max_symbols": 10}},
    }


def make_weights(config, args, generator):
    enc = config["encoder"]
    d, c, k = enc["d_model"], enc["subsampling_conv_channels"], enc["conv_kernel_size"]
    heads = enc["n_heads"]
    bias = enc["use_bias"]
    pred = config["decoder"]["prednet"]["pred_hidden"]
    joint = config["joint"]["jointnet"]["joint_hidden"]
    vocab = config["decoder"]["vocab_size"]

    def rand(*shape, scale=None):
        fan_in = shape[-1] if len(shape) > 1 else 1
        scale = scale if scale is not None else 1.0 / math.sqrt(fan_in)
        return (torch.rand(*shape, generator=generator) * 2 - 1) * scale

    w = {}  # PyTorch layouts; converted to the file's layout on writing
    w["encoder.pre_encode.conv.0.weight"] = rand(c, 1, 3, 3, scale=1 / 3)
    w["encoder.pre_encode.conv.0.bias"] = rand(c, scale=0.1)
    for i in (2, 5):
        w[f"encoder.pre_encode.conv.{i}.weight"] = rand(c, 1, 3, 3, scale=1 / 3)
        w[f"encoder.pre_encode.conv.{i}.bias"] = rand(c, scale=0.1)
        w[f"encoder.pre_encode.conv.{i + 1}.weight"] = rand(c, c, 1, 1, scale=1 / math.sqrt(c))
        w[f"encoder.pre_encode.conv.{i + 1}.bias"] = rand(c, scale=0.1)
    w["encoder.pre_encode.out.weight"] = rand(d, c * 16)
    w["encoder.pre_encode.out.bias"] = rand(d, scale=0.1)
    for n in range(enc["n_layers"]):
        p = f"encoder.layers.{n}."
        for name in ("norm_feed_forward1", "norm_self_att", "norm_conv", "norm_feed_forward2", "norm_out"):
            w[p + name + ".weight"] = 1 + rand(d, scale=0.1)
            w[p + name + ".bias"] = rand(d, scale=0.1)
        for ff in ("feed_forward1", "feed_forward2"):
            w[p + ff + ".linear1.weight"] = rand(4 * d, d)
            w[p + ff + ".linear2.weight"] = rand(d, 4 * d)
            if bias:
                w[p + ff + ".linear1.bias"] = rand(4 * d, scale=0.1)
                w[p + ff + ".linear2.bias"] = rand(d, scale=0.1)
        for lin in ("linear_q", "linear_k", "linear_v", "linear_out"):
            w[p + "self_attn." + lin + ".weight"] = rand(d, d)
            if bias:
                w[p + "self_attn." + lin + ".bias"] = rand(d, scale=0.1)
        w[p + "self_attn.linear_pos.weight"] = rand(d, d)
        w[p + "self_attn.pos_bias_u"] = rand(heads, d // heads, scale=0.2)
        w[p + "self_attn.pos_bias_v"] = rand(heads, d // heads, scale=0.2)
        w[p + "conv.pointwise_conv1.weight"] = rand(2 * d, d, 1, scale=1 / math.sqrt(d))
        w[p + "conv.depthwise_conv.weight"] = rand(d, 1, k, scale=1 / math.sqrt(k))
        w[p + "conv.pointwise_conv2.weight"] = rand(d, d, 1, scale=1 / math.sqrt(d))
        if bias:
            w[p + "conv.pointwise_conv1.bias"] = rand(2 * d, scale=0.1)
            w[p + "conv.depthwise_conv.bias"] = rand(d, scale=0.1)
            w[p + "conv.pointwise_conv2.bias"] = rand(d, scale=0.1)
        w[p + "conv.batch_norm.weight"] = 1 + rand(d, scale=0.1)
        w[p + "conv.batch_norm.bias"] = rand(d, scale=0.1)
        w[p + "conv.batch_norm.running_mean"] = rand(d, scale=0.1)
        w[p + "conv.batch_norm.running_var"] = 1 + rand(d, scale=0.5).abs()
    embed = rand(vocab + 1, pred, scale=1.0)
    embed[vocab] = 0  # blank is the padding row
    w["decoder.prediction.embed.weight"] = embed
    for layer in range(2):
        w[f"decoder.prediction.dec_rnn.lstm.weight_ih_l{layer}"] = rand(4 * pred, pred)
        w[f"decoder.prediction.dec_rnn.lstm.weight_hh_l{layer}"] = rand(4 * pred, pred)
        w[f"decoder.prediction.dec_rnn.lstm.bias_ih_l{layer}"] = rand(4 * pred, scale=0.2)
        w[f"decoder.prediction.dec_rnn.lstm.bias_hh_l{layer}"] = rand(4 * pred, scale=0.2)
    w["joint.enc.weight"] = rand(joint, d)
    w["joint.enc.bias"] = rand(joint, scale=0.1)
    w["joint.pred.weight"] = rand(joint, pred)
    w["joint.pred.bias"] = rand(joint, scale=0.1)
    w["joint.joint_net.2.weight"] = rand(vocab + 6, joint, scale=4 / math.sqrt(joint))
    out_bias = rand(vocab + 6, scale=0.1)
    out_bias[vocab] += 0.5  # blank somewhat likelier, as in a trained model
    if args.full:
        # A trained model emits a token on a minority of frames; random weights would emit at every one.
        out_bias[vocab] += 2.0
    if args.speaking:
        # Random encoders of speech give no words; a strong bias makes "▁hello" win on every frame.
        out_bias[2] += 40.0
        out_bias[vocab] -= 40.0
        out_bias[vocab + 1 + 2] += 40.0  # duration 2
    if args.dictating:
        pieces = config["joint"]["vocabulary"]
        for word in ("▁the", "▁a", "▁hello", "▁world", "▁test", "▁it", "▁is", "▁I", "▁and", "▁we", "▁go"):
            out_bias[pieces.index(word)] += 40.0
        out_bias[vocab] -= 40.0
        out_bias[vocab + 1 + 4] += 40.0  # duration 4
    w["joint.joint_net.2.bias"] = out_bias
    return w


def to_file_layout(w):
    """The converted checkpoint's layout: channels-last convolutions, fused LSTM names."""
    out = {}
    for name, t in w.items():
        if "dec_rnn.lstm" in name:
            continue
        if t.dim() == 4:
            out[name] = t.permute(0, 2, 3, 1).contiguous()
        elif t.dim() == 3:
            out[name] = t.permute(0, 2, 1).contiguous()
        else:
            out[name] = t
    for layer in range(2):
        p = "decoder.prediction.dec_rnn.lstm."
        out[f"{p}{layer}.Wx"] = w[f"{p}weight_ih_l{layer}"]
        out[f"{p}{layer}.Wh"] = w[f"{p}weight_hh_l{layer}"]
        out[f"{p}{layer}.bias"] = w[f"{p}bias_ih_l{layer}"] + w[f"{p}bias_hh_l{layer}"]
    return out


# ---- reference computation (NeMo semantics, batch of one, with NeMo's length masks) ----

def mel_frontend(audio, config):
    pre = config["preprocessor"]
    n_fft, hop, win = pre["n_fft"], int(pre["window_stride"] * 16000), int(pre["window_size"] * 16000)
    x = torch.cat([audio[:1], audio[1:] - 0.97 * audio[:-1]])
    window = torch.hann_window(win, periodic=False)
    stft = torch.stft(x, n_fft=n_fft, hop_length=hop, win_length=win, window=window, center=True,
                      pad_mode="constant", return_complex=True)
    power = torch.view_as_real(stft).pow(2).sum(-1).sqrt().pow(2.0)  # (freq, frames)
    fbank = torchaudio.functional.melscale_fbanks(n_fft // 2 + 1, 0.0, 8000.0, pre["features"], 16000,
                                                  norm="slaney", mel_scale="slaney").T  # (mels, freq)
    mel = torch.log(fbank @ power + 2 ** -24)
    valid = audio.numel() // hop
    mean = mel[:, :valid].mean(dim=1, keepdim=True)
    std = ((mel[:, :valid] - mean).pow(2).sum(dim=1, keepdim=True) / (valid - 1)).sqrt() + 1e-5
    mel = (mel - mean) / std
    mel[:, valid:] = 0
    return fbank, power, mel, valid


def subsample(mel, valid, w):
    def length(n):
        return (n - 1) // 2 + 1

    x = mel.T.unsqueeze(0).unsqueeze(0)  # (1,1,T,F)
    n = valid
    x = x.clone()
    x[:, :, n:] = 0
    x = torch.nn.functional.conv2d(x, w["encoder.pre_encode.conv.0.weight"], w["encoder.pre_encode.conv.0.bias"],
                                   stride=2, padding=1).relu()
    n = length(n)
    for i in (2, 5):
        x[:, :, n:] = 0
        c = x.shape[1]
        x = torch.nn.functional.conv2d(x, w[f"encoder.pre_encode.conv.{i}.weight"],
                                       w[f"encoder.pre_encode.conv.{i}.bias"], stride=2, padding=1, groups=c)
        n = length(n)
        x = torch.nn.functional.conv2d(x, w[f"encoder.pre_encode.conv.{i + 1}.weight"],
                                       w[f"encoder.pre_encode.conv.{i + 1}.bias"]).relu()
    b, c, t, f = x.shape
    x = x.transpose(1, 2).reshape(b, t, c * f)
    x = torch.nn.functional.linear(x, w["encoder.pre_encode.out.weight"], w["encoder.pre_encode.out.bias"])
    return x, n


def rel_positions(t, d):
    positions = torch.arange(t - 1, -t, -1, dtype=torch.float32).unsqueeze(1)
    div = torch.exp(torch.arange(0, d, 2, dtype=torch.float32) * -(math.log(10000.0) / d))
    pe = torch.zeros(2 * t - 1, d)
    pe[:, 0::2] = torch.sin(positions * div)
    pe[:, 1::2] = torch.cos(positions * div)
    return pe.unsqueeze(0)


def rel_shift(x):
    b, h, q, p = x.shape
    x = torch.nn.functional.pad(x, (1, 0)).view(b, h, -1, q)
    return x[:, :, 1:].view(b, h, q, p)


def linear(x, w, name):
    return torch.nn.functional.linear(x, w[name + ".weight"], w.get(name + ".bias"))


def conformer_layer(x, pos, mask, w, p, heads):
    d = x.shape[-1]
    dk = d // heads
    ln = lambda v, name: torch.nn.functional.layer_norm(v, (d,), w[p + name + ".weight"], w[p + name + ".bias"], 1e-5)

    def ff(v, name):
        return linear(torch.nn.functional.silu(linear(v, w, p + name + ".linear1")), w, p + name + ".linear2")

    residual = x
    residual = residual + 0.5 * ff(ln(residual, "norm_feed_forward1"), "feed_forward1")

    v_in = ln(residual, "norm_self_att")
    b, t, _ = v_in.shape
    q = linear(v_in, w, p + "self_attn.linear_q").view(b, t, heads, dk)
    k = linear(v_in, w, p + "self_attn.linear_k").view(b, t, heads, dk).transpose(1, 2)
    v = linear(v_in, w, p + "self_attn.linear_v").view(b, t, heads, dk).transpose(1, 2)
    pp = torch.nn.functional.linear(pos, w[p + "self_attn.linear_pos.weight"]).view(1, -1, heads, dk).transpose(1, 2)
    qu = (q + w[p + "self_attn.pos_bias_u"]).transpose(1, 2)
    qv = (q + w[p + "self_attn.pos_bias_v"]).transpose(1, 2)
    ac = qu @ k.transpose(-2, -1)
    bd = rel_shift(qv @ pp.transpose(-2, -1))[:, :, :, :t]
    scores = (ac + bd) / math.sqrt(dk)
    scores = scores.masked_fill(mask, -10000.0)
    attn = torch.softmax(scores, dim=-1).masked_fill(mask, 0.0)
    out = (attn @ v).transpose(1, 2).reshape(b, t, d)
    residual = residual + linear(out, w, p + "self_attn.linear_out")

    c_in = ln(residual, "norm_conv").transpose(1, 2)  # (B, d, T)
    pad = mask[0, 0, 0].view(1, 1, t)  # key padding of row 0: True past the length
    c = torch.nn.functional.conv1d(c_in, w[p + "conv.pointwise_conv1.weight"], w.get(p + "conv.pointwise_conv1.bias"))
    c = torch.nn.functional.glu(c, dim=1).masked_fill(pad, 0.0)
    kernel = w[p + "conv.depthwise_conv.weight"].shape[-1]
    c = torch.nn.functional.conv1d(c, w[p + "conv.depthwise_conv.weight"], w.get(p + "conv.depthwise_conv.bias"),
                                   padding=(kernel - 1) // 2, groups=d)
    c = torch.nn.functional.batch_norm(c, w[p + "conv.batch_norm.running_mean"], w[p + "conv.batch_norm.running_var"],
                                       w[p + "conv.batch_norm.weight"], w[p + "conv.batch_norm.bias"], False, 0.0, 1e-5)
    c = torch.nn.functional.silu(c)
    c = torch.nn.functional.conv1d(c, w[p + "conv.pointwise_conv2.weight"], w.get(p + "conv.pointwise_conv2.bias"))
    residual = residual + c.transpose(1, 2)

    residual = residual + 0.5 * ff(ln(residual, "norm_feed_forward2"), "feed_forward2")
    return ln(residual, "norm_out")


def encoder(mel, valid, w, config):
    enc = config["encoder"]
    x, n = subsample(mel, valid, w)
    sub = x[0, :n].clone()
    t, d = x.shape[1], x.shape[2]
    if enc["xscaling"]:
        x = x * math.sqrt(d)
    pos = rel_positions(t, d)
    keys = torch.arange(t) >= n
    mask = (keys.view(1, t) | keys.view(t, 1)).view(1, 1, t, t)
    layers = []
    for i in range(enc["n_layers"]):
        x = conformer_layer(x, pos, mask, w, f"encoder.layers.{i}.", enc["n_heads"])
        layers.append(x[0, :n].clone())
    return sub, layers, x[0, :n], n


def predict(label, state, w, vocab):
    if label is None:
        x = torch.zeros(1, w["decoder.prediction.embed.weight"].shape[1])
    else:
        x = w["decoder.prediction.embed.weight"][label].unsqueeze(0)
    new_state = []
    for layer in range(2):
        h, c = state[layer]
        p = "decoder.prediction.dec_rnn.lstm."
        gates = (x @ w[f"{p}weight_ih_l{layer}"].T + w[f"{p}bias_ih_l{layer}"] + h @ w[f"{p}weight_hh_l{layer}"].T
                 + w[f"{p}bias_hh_l{layer}"])
        i, f, g, o = gates.chunk(4, dim=1)
        c = torch.sigmoid(f) * c + torch.sigmoid(i) * torch.tanh(g)
        h = torch.sigmoid(o) * torch.tanh(c)
        new_state.append((h, c))
        x = h
    return x, new_state


def tdt_greedy(enc_out, w, config):
    vocab = config["decoder"]["vocab_size"]
    durations = config["decoding"]["durations"]
    max_symbols = config["decoding"]["greedy"]["max_symbols"]
    hidden = w["decoder.prediction.embed.weight"].shape[1]
    f = linear(enc_out, w, "joint.enc")
    state = [(torch.zeros(1, hidden), torch.zeros(1, hidden)) for _ in range(2)]
    g, state = predict(None, state, w, vocab)
    g = linear(g, w, "joint.pred")
    t, total = 0, enc_out.shape[0]
    tokens, logits_log = [], []
    last_frame, lasts = -1, 0
    while t < total:
        logits = linear(torch.relu(f[t] + g[0]), w, "joint.joint_net.2")
        logits_log.append(logits)
        k = int(logits[: vocab + 1].argmax())
        d = durations[int(logits[vocab + 1:].argmax())]
        if k == vocab:
            t += max(d, 1)
            continue
        tokens.append((k, t, d))
        if t == last_frame:
            lasts += 1
        else:
            last_frame, lasts = t, 1
        out, state = predict(k, state, w, vocab)
        g = linear(out, w, "joint.pred")
        t += d
        if lasts >= max_symbols and last_frame == t:
            t += 1
    return tokens, torch.stack(logits_log) if logits_log else torch.zeros(0, vocab + 6)


def is_punctuation(piece):
    import unicodedata
    return len(piece) > 0 and not piece.startswith("▁") and all(unicodedata.category(c).startswith("P") for c in piece)


def text_and_words(tokens, vocab_list):
    import re
    import unicodedata
    pieces = [vocab_list[k] for k, _, _ in tokens]
    text = "".join(pieces).replace("▁", " ").lstrip(" ")
    marks = sorted({c for p in vocab_list for c in p if unicodedata.category(c).startswith("P")})
    if marks:
        text = re.sub("\\s([" + re.escape("".join(marks)) + "])", r"\1", text)
    timed = []
    for (k, frame, d), piece in zip(tokens, pieces):
        start, end = frame, frame + d
        if is_punctuation(piece) and timed:
            start = end = timed[-1][2]
        timed.append((piece, start, end))
    words = []
    for piece, start, end in timed:
        if piece.startswith("▁") and not is_punctuation(piece) or not words:
            words.append([piece.replace("▁", ""), start, end])
        else:
            words[-1][0] += piece.replace("▁", "")
            words[-1][2] = end
    words = [wd for wd in words if wd[0]]
    return text, [(p, s * 0.08, e * 0.08) for p, s, e in timed], [(wd[0], wd[1] * 0.08, wd[2] * 0.08) for wd in words]


def test_audio(seconds, generator):
    n = int(seconds * 16000)
    t = torch.arange(n, dtype=torch.float32) / 16000
    envelope = 0.5 + 0.5 * torch.sin(2 * math.pi * 3 * t)
    signal = 0.3 * envelope * (torch.sin(2 * math.pi * 220 * t) + 0.5 * torch.sin(2 * math.pi * 1250 * t))
    signal += 0.02 * torch.randn(n, generator=generator)
    pcm = (signal.clamp(-1, 1) * 32767).round().to(torch.int16)
    return pcm


def write_wav(path, pcm):
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(16000)
        out.writeframes(pcm.numpy().tobytes())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--no-bias", action="store_true")
    parser.add_argument("--no-xscaling", action="store_true")
    words = parser.add_mutually_exclusive_group()
    words.add_argument("--speaking", action="store_true")
    words.add_argument("--dictating", action="store_true")
    parser.add_argument("--full", action="store_true")
    parser.add_argument("--seed", type=int, default=7)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    torch.manual_seed(args.seed)
    generator = torch.Generator().manual_seed(args.seed)

    vocab = vocabulary()
    if args.full:
        vocab = vocab + [f"▁w{i}" for i in range(1024 - len(vocab))]
    config = make_config(args, vocab)
    w = make_weights(config, args, generator)
    with open(os.path.join(args.out, "config.json"), "w", encoding="utf-8") as out:
        json.dump(config, out, ensure_ascii=False, indent=1)
    write_safetensors(os.path.join(args.out, "model.safetensors"), to_file_layout(w))
    if args.full:
        return

    pcm = test_audio(1.53, generator)
    write_wav(os.path.join(args.out, "audio.wav"), pcm)
    audio = pcm.to(torch.float32) / 32768.0
    with torch.no_grad():
        fbank, power, mel, valid = mel_frontend(audio, config)
        sub, layers, enc_out, frames = encoder(mel, valid, w, config)
        tokens, logits = tdt_greedy(enc_out, w, config)
    text, timed, words = text_and_words(tokens, vocab)
    golden = {"fbank": fbank, "power": power[:, :valid].contiguous(), "mel": mel[:, :valid].contiguous(),
              "subsampled": sub, "encoded": enc_out.contiguous(), "logits": logits,
              "tokens": torch.tensor([[k, f, d] for k, f, d in tokens], dtype=torch.int64).view(-1, 3)}
    for i, layer in enumerate(layers):
        golden[f"layer.{i}"] = layer
    write_safetensors(os.path.join(args.out, "golden.safetensors"), golden)
    with open(os.path.join(args.out, "golden.json"), "w", encoding="utf-8") as out:
        json.dump({"text": text, "duration": pcm.numel() / 16000, "frames": frames,
                   "tokens": [{"token": p, "start": s, "end": e} for p, s, e in timed],
                   "words": [{"word": p, "start": s, "end": e} for p, s, e in words]},
                  out, ensure_ascii=False, indent=1)


if __name__ == "__main__":
    main()
